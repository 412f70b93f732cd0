#!/usr/bin/python3
"""Walks the real program's windows as a user does, under Xvfb, reading them through the accessibility bus.

The program (started by the caller in the same D-Bus session, with accessibility switched on) is found by its
process id. Every element is found by its role and name, every click and key is real pointer or keyboard input
(xdotool), and every step waits for what it needs to see. The ceiling of a wait only turns a session that never
gets there into a failure with what was seen last; no step is expected to take any particular time.

The pages are read straight from the program's web processes. Reading them through the window's embedding
element instead makes GTK's accessibility bridge keep strings it never frees, which the leak check at the
program's exit would report.

  window_driver.py <program-pid> <scenario> [KEY=VALUE...]

Scenarios:
  session   the first start's prompts, sign-in, a file chooser closed without a choice and the PDF opened
            through a second one, a wrong PIN through the PIN dialog, the system-check window opened and closed
            until a JavaScript context of the program has been released (needs DOCUMENT, EMAIL, PASSWORD,
            WRONG_PIN and RELEASE_COUNT, the file the release counter writes)
  asked     after the window's close button: the question about the field the session drew and left unsigned
  keep      "Vazgeç" in that question: the program stays
  quit      Dosya > Çıkış, and "Çık" in the question about the unsigned field
  opened    a first start with DOCUMENT (and SIGNATURE, when given) on its command line: once the first start's
            prompts are answered, the document's tab holds its pages; with the signature, its signed original
            ORIGINAL is chosen when the program asks for it, and the verification screen is in front and has
            verified the signature against it
  document  the document's tab chosen: it shows the pages of DOCUMENT
"""
import os
import re
import subprocess
import sys
import time

import gi

gi.require_version('Atspi', '2.0')
from gi.repository import Atspi, Gio, GLib  # noqa: E402

# The guard of every wait, the same as the window scripts' (wait_for.sh).
CEILING_S = float(os.environ.get('DRAVIK_WINDOW_WAIT_S', '240'))
POLL_S = 0.1

# The protocol's role numbers by the names the accessibility library gives them ("push button").
ROLES = {Atspi.role_get_name(Atspi.Role(i)): i for i in range(int(Atspi.Role.LAST_DEFINED))}
FOCUSED, CHECKED, SHOWING = int(Atspi.StateType.FOCUSED), int(Atspi.StateType.CHECKED), int(Atspi.StateType.SHOWING)
ENABLED = int(Atspi.StateType.ENABLED)
ACCESSIBLE, PROPERTIES = 'org.a11y.atspi.Accessible', 'org.freedesktop.DBus.Properties'


class Failure(Exception):
    pass


def log(text):
    print(f'window driver: {text}', flush=True)


class Bus:
    """The accessibility bus, spoken to directly (no event listener is registered with any program)."""

    def __init__(self):
        session = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        address = session.call_sync('org.a11y.Bus', '/org/a11y/bus', 'org.a11y.Bus', 'GetAddress', None,
                                     GLib.VariantType('(s)'), 0, -1, None).unpack()[0]
        flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
        self.conn = Gio.DBusConnection.new_for_address_sync(address, flags, None, None)

    def call(self, name, path, iface, method, args=None, reply=None):
        return self.conn.call_sync(name, path, iface, method, args, GLib.VariantType(reply) if reply else None,
                                   0, 10000, None).unpack()

    def prop(self, name, path, iface, prop):
        return self.call(name, path, PROPERTIES, 'Get', GLib.Variant('(ss)', (iface, prop)), '(v)')[0]

    def pid_of(self, name):
        return self.call('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus',
                         'GetConnectionUnixProcessID', GLib.Variant('(s)', (name,)), '(u)')[0]

    def names(self):
        return self.call('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus', 'ListNames',
                         None, '(as)')[0]


class Node:
    def __init__(self, bus, name, path):
        self.bus, self.name_on_bus, self.path = bus, name, path

    def _call(self, iface, method, args=None, reply=None):
        return self.bus.call(self.name_on_bus, self.path, iface, method, args, reply)

    def role(self):
        return self._call(ACCESSIBLE, 'GetRole', None, '(u)')[0]

    def name(self):
        return self.bus.prop(self.name_on_bus, self.path, ACCESSIBLE, 'Name')

    def children(self):
        count = self.bus.prop(self.name_on_bus, self.path, ACCESSIBLE, 'ChildCount')
        out = []
        for i in range(count):
            name, path = self._call(ACCESSIBLE, 'GetChildAtIndex', GLib.Variant('(i)', (i,)), '((so))')[0]
            out.append(Node(self.bus, name, path))
        return out

    def states(self):
        words = self._call(ACCESSIBLE, 'GetState', None, '(au)')[0]
        return {w * 32 + b for w, word in enumerate(words) for b in range(32) if word >> b & 1}

    def extents(self):
        return self._call('org.a11y.atspi.Component', 'GetExtents', GLib.Variant('(u)', (0,)), '((iiii))')[0]

    def text(self):
        return self._call('org.a11y.atspi.Text', 'GetText', GLib.Variant('(ii)', (0, -1)), '(s)')[0]

    def do(self, action):
        names = [a[0] for a in self._call('org.a11y.atspi.Action', 'GetActions', None, '(a(sss))')[0]]
        if action not in names:
            raise Failure(f'{self.name()!r} has no action {action} (has {names})')
        self._call('org.a11y.atspi.Action', 'DoAction', GLib.Variant('(i)', (names.index(action),)), '(b)')


def matches(node, role, name):
    if role is not None and node.role() != ROLES[role]:
        return False
    if name is None:
        return True
    got = node.name() or ''
    return bool(name.search(got)) if isinstance(name, re.Pattern) else got == name


def find(root, role=None, name=None, showing=True, depth=None):
    """The first element below `root` (depth first, `root` included, at most `depth` levels down) with that
    role and name, or None."""
    if root is None:
        return None
    stack = [(root, 0)]
    while stack:
        node, level = stack.pop()
        try:
            if matches(node, role, name) and (not showing or SHOWING in node.states()):
                return node
            if depth is None or level < depth:
                stack.extend((child, level + 1) for child in reversed(node.children()))
        except GLib.Error:
            continue  # gone while it was read
    return None


def text_of(root):
    """Every name and text below `root`, joined, for reading what a region says."""
    parts = []
    stack = [root]
    while stack:
        node = stack.pop()
        try:
            parts.append(node.name() or '')
            try:
                parts.append(node.text())
            except GLib.Error:
                pass  # no text interface
            stack.extend(reversed(node.children()))
        except GLib.Error:
            continue
    return ' '.join(p for p in parts if p)


class Session:
    def __init__(self, pid, values):
        self.pid = pid
        self.v = values
        self.bus = Bus()
        self.roots = {}

    def alive(self):
        try:
            with open(f'/proc/{self.pid}/stat') as f:
                return f.read().rsplit(')', 1)[1].split()[0] != 'Z'
        except OSError:
            return False

    def application(self):
        registry = Node(self.bus, 'org.a11y.atspi.Registry', '/org/a11y/atspi/accessible/root')
        for app in registry.children():
            try:
                if self.bus.pid_of(app.name_on_bus) == self.pid:
                    return app
            except GLib.Error:
                continue
        return None

    def top_level(self, role, title=None):
        """A shown window of the program (a frame, a file chooser) of that role and, when given, title."""
        app = self.application()
        for window in app.children() if app else []:
            try:
                if window.role() == ROLES[role] and (title is None or window.name() == title) and \
                        SHOWING in window.states():
                    return window
            except GLib.Error:
                continue
        return None

    def web_roots(self):
        """The accessibility roots of the program's web processes (each page's tree hangs below one)."""
        roots = []
        for name in self.bus.names():
            if not name.startswith(':'):
                continue
            try:
                pid = self.bus.pid_of(name)
                with open(f'/proc/{pid}/stat') as f:
                    parent = int(f.read().rsplit(')', 1)[1].split()[1])
            except (GLib.Error, OSError):
                continue
            if parent != self.pid:
                continue
            # Asked again until found: a web process that has just started has not made its root yet.
            if not self.roots.get(name):
                self.roots[name] = self.socket_path(name, '/')
            if self.roots[name]:
                roots.append(Node(self.bus, name, self.roots[name]))
        return roots

    def socket_path(self, name, path):
        """The object of a web process that is embedded into a window: the root of its pages."""
        xml = self.bus.call(name, path, 'org.freedesktop.DBus.Introspectable', 'Introspect', None, '(s)')[0]
        if 'org.a11y.atspi.Socket' in xml:
            return path
        for child in re.findall(r'<node name="([^"]+)"', xml):
            found = self.socket_path(name, path.rstrip('/') + '/' + child)
            if found:
                return found
        return None

    def page(self, title):
        """The shown page of the window with that title."""
        if self.top_level('frame', title) is None:
            return None
        for root in self.web_roots():
            doc = find(root, 'document web', title, depth=3)
            if doc is not None:
                return doc
        return None

    def wait(self, probe, what):
        """Calls `probe` until it answers something true; fails at the ceiling or when the program ends."""
        end = time.monotonic() + CEILING_S
        while True:
            if not self.alive():
                raise Failure(f'the program ended while waiting for {what}')
            try:
                got = probe()
            except GLib.Error:
                got = None  # an element that went away while it was read: ask again
            if got:
                return got
            if time.monotonic() > end:
                raise Failure(f'no {what} after {CEILING_S:.0f} s; windows: {self.describe_windows()}')
            time.sleep(POLL_S)

    def describe_windows(self):
        try:
            app = self.application()
            return ', '.join(repr(w.name()) for w in (app.children() if app else [])) or 'none'
        except GLib.Error:
            return 'unreadable'

    def click(self, node, fx=0.5, fy=0.5):
        x, y, w, h = node.extents()
        subprocess.run(['xdotool', 'mousemove', '--sync', str(int(x + w * fx)), str(int(y + h * fy)), 'click', '1'],
                       check=True)

    def type_text(self, text):
        subprocess.run(['xdotool', 'type', '--delay', '30', '--', text], check=True)

    def key(self, *names):
        subprocess.run(['xdotool', 'key', '--', *names], check=True)


def focused(node):
    return FOCUSED in node.states()


def checked(node):
    return CHECKED in node.states()


def field_text(node):
    try:
        return node.text()
    except GLib.Error:
        return ''


def fill(s, field, value, shown=None):
    """Clicks `field`, waits for the focus and types `value`; waits until the field holds what was typed
    (`shown`, for a field that masks its text)."""
    s.click(field)
    s.wait(lambda: focused(field), 'the field focused')
    s.type_text(value)
    want = value if shown is None else shown
    s.wait(lambda: field_text(field) == want, f'the field holding the {len(value)} typed characters')


# --- the steps --------------------------------------------------------------------------------------------

def main_page(s):
    return s.page('Dravik Vozavavu')


def answer_dialog(s, title, button):
    dialog = s.wait(lambda: find(main_page(s), 'dialog', title), f'dialog "{title}"')
    s.click(s.wait(lambda: find(dialog, 'push button', button), f'button "{button}" of "{title}"'))
    s.wait(lambda: main_page(s) and find(main_page(s), 'dialog', title) is None, f'dialog "{title}" closed')


def close_system_check(s):
    page = s.wait(lambda: s.page('Sistem Kontrolü'), 'system-check window')
    s.click(s.wait(lambda: find(page, 'push button', 'Devam et'), 'system-check continue button'))
    s.wait(lambda: s.top_level('frame', 'Sistem Kontrolü') is None, 'the system-check window closed')


def first_start_prompts(s):
    """A first start's prompts, one after the other as the main page orders them: the tour, the system-check
    window, the crash-report question; each answered as a user would."""
    s.wait(lambda: main_page(s), 'main page')
    answer_dialog(s, 'Dravik Vozavavu tanıtımı', 'Atla')
    close_system_check(s)
    answer_dialog(s, 'Hata Raporlama Tercihi', 'Şimdilik Kapalı Kalsın')
    log('first-start prompts answered: tour skipped, system check closed, crash reports left off')


def sign_in(s):
    page = main_page(s)
    bar = s.wait(lambda: find(page, 'landmark', 'Durum çubuğu'), 'status bar')
    s.click(s.wait(lambda: find(bar, 'push button', 'Giriş Yap'), 'sign-in button'))
    dialog = s.wait(lambda: find(page, 'dialog', 'Giriş Yap'), 'sign-in dialog')
    fill(s, s.wait(lambda: find(dialog, 'entry', re.compile('^E-posta')), 'e-mail field'), s.v['EMAIL'])
    password = s.v['PASSWORD']
    fill(s, s.wait(lambda: find(dialog, 'password text', re.compile('^Şifre')), 'password field'), password,
         shown='•' * len(password))
    # Nothing is kept in a keyring: this session has none.
    remember = s.wait(lambda: find(dialog, 'check box', 'Beni hatırla'), 'remember-me box')
    if checked(remember):
        s.click(remember)
        s.wait(lambda: not checked(remember), 'remember-me box cleared')
    s.click(s.wait(lambda: find(dialog, 'push button', 'Giriş Yap'), 'sign-in submit button'))
    s.wait(lambda: find(page, 'dialog', 'Giriş Yap') is None, 'the sign-in dialog closed')
    s.wait(lambda: find(find(page, 'landmark', 'Durum çubuğu'), None, s.v['EMAIL']), 'the account in the status bar')
    log(f'signed in as {s.v["EMAIL"]}')


def chooser(s):
    """The GTK file chooser the program has open."""
    return s.wait(lambda: s.top_level('file chooser'), 'a file chooser')


def choose_path(s, path):
    """Types `path` into the open chooser's location (the name field when saving) and accepts it."""
    dialog = chooser(s)
    if find(dialog, 'text') is None:
        s.key('ctrl+l')
    location = s.wait(lambda: find(dialog, 'text'), 'the chooser location field')
    s.wait(lambda: focused(location), 'the location field focused')
    s.key('ctrl+a')
    s.type_text(path)
    s.wait(lambda: field_text(location) == path, 'the typed path in the location field')
    s.wait(activation_until_closed(s, location), 'the file chooser closed')


def activation_until_closed(s, location, first_patience_s=2.0):
    """A probe that activates the location field as Return would, then gives the chooser a while to close.
    GTK takes the typed text in on a short timer of its own after the last key and drops an activation that
    comes before; a later activation cancels any answer it was still checking, so the chooser answers once.
    Each further activation waits twice as long as the one before, so that a busy machine's slow check is
    not cut short again and again by activations of our own."""
    patience = [first_patience_s]

    def probe():
        try:
            location.do('Activate')
        except GLib.Error:
            pass  # closed meanwhile
        end = time.monotonic() + patience[0]
        patience[0] *= 2
        while time.monotonic() < end:
            if s.top_level('file chooser') is None:
                return True
            time.sleep(POLL_S)
        return s.top_level('file chooser') is None

    return probe


def radio(page, name):
    return find(find(page, 'landmark', 'Yan panel'), 'radio button', name)


def level_radios_enabled(page):
    box = radio(page, 'Yalnız imza')
    return box is not None and ENABLED in box.states()


def clicks_until_a_field(s, page, pane_name, first_patience_s=2.0):
    """A probe that clicks page 1 while no field is placed, each click given twice the time of the one before
    to show its field, so that a slow page is not given a second field."""
    patience = [first_patience_s]

    def probe():
        if level_radios_enabled(page):
            return True
        sheet = find(find(page, 'landmark', pane_name), 'panel', 'Sayfa 1')
        if sheet is not None:
            s.click(sheet, 0.5, 0.33)
        end = time.monotonic() + patience[0]
        patience[0] *= 2
        while time.monotonic() < end:
            if level_radios_enabled(page):
                return True
            time.sleep(POLL_S)
        return False

    return probe


def clicks_until_checked(s, page, name, first_patience_s=2.0):
    """A probe that clicks the side panel's radio `name` until it reads checked. The panel is drawn again when
    the document's scan or a placed field answers, which on a busy machine can come between the press and the
    release, or after the radio was found: so the radio is found afresh each time, and a click that was lost
    is made again, each one given twice the time of the one before. A radio never unchecks on a click."""
    patience = [first_patience_s]

    def probe():
        box = radio(page, name)
        if box is not None and checked(box):
            return True
        if box is not None:
            s.click(box)
        end = time.monotonic() + patience[0]
        patience[0] *= 2
        while time.monotonic() < end:
            box = radio(page, name)
            if box is not None and checked(box):
                return True
            time.sleep(POLL_S)
        return False

    return probe


def open_document(s):
    """A file chooser closed without a choice, then the document chosen through a second one."""
    page = main_page(s)
    tools = s.wait(lambda: find(page, 'tool bar', 'Araç çubuğu'), 'tool bar')
    s.click(s.wait(lambda: find(tools, 'push button', 'Aç'), 'open button'))
    chooser(s)
    s.key('Escape')
    s.wait(lambda: s.top_level('file chooser') is None, 'the cancelled chooser closed')
    log('a file chooser closed without a choice')
    s.click(s.wait(lambda: find(tools, 'push button', 'Aç'), 'open button'))
    choose_path(s, s.v['DOCUMENT'])
    name = os.path.basename(s.v['DOCUMENT'])
    s.wait(lambda: find(page, 'landmark', name), 'the document pane')
    log(f'{name} opened through the file chooser')


def wrong_pin(s):
    page = main_page(s)
    pane_name = os.path.basename(s.v['DOCUMENT'])
    s.wait(lambda: find(find(page, 'landmark', pane_name), 'panel', 'Sayfa 1'), 'the first page of the document')
    s.wait(lambda: find(page, 'landmark', 'Yan panel'), 'side panel')
    # The level radios are enabled once a field is placed and selected; a click on a page that is not drawn yet
    # places nothing, so the click is made again until a field is there.
    s.wait(clicks_until_a_field(s, page, pane_name), 'a field placed with one click on page 1')
    for name in ('Yalnız imza', re.compile(r'^Rsa Imzaci')):
        s.wait(lambda: radio(page, name), f'radio {name}')
        s.wait(clicks_until_checked(s, page, name), f'radio {name} checked')
    s.click(s.wait(lambda: find(find(page, 'landmark', 'Yan panel'), 'push button', 'İmzala'), 'sign button'))
    dialog = s.wait(lambda: find(page, 'dialog', 'PIN girişi'), 'PIN dialog')
    pin = s.wait(lambda: find(dialog, 'password text') or find(dialog, 'entry'), 'PIN field')
    fill(s, pin, s.v['WRONG_PIN'], shown='•' * len(s.v['WRONG_PIN']))
    s.key('Return')
    log('wrong PIN entered')
    s.wait(lambda: 'PIN hatalı.' in text_of(dialog), 'the wrong-PIN notice')
    log('the PIN dialog says the PIN is wrong')
    s.click(s.wait(lambda: find(dialog, 'push button', 'Vazgeç'), 'the PIN dialog cancel button'))
    s.wait(lambda: find(page, 'dialog', 'PIN girişi') is None, 'the PIN dialog closed')


def release_count(s):
    try:
        with open(s.v['RELEASE_COUNT']) as f:
            return int(f.read().strip() or 0)
    except (OSError, ValueError):
        return 0


def dialog_page(s):
    """The system-check window opened from the menu and closed, then a JavaScript context of the program
    released after the close."""
    page = main_page(s)
    menus = s.wait(lambda: find(page, 'menu bar', 'Uygulama menüsü'), 'menu bar')
    s.click(s.wait(lambda: find(menus, 'menu item', 'Yardım'), 'help menu'))
    s.click(s.wait(lambda: find(page, 'menu item', re.compile(r'^Sistem Kontrol')), 'system-check menu item'))
    close_system_check(s)
    after_close = release_count(s)
    s.wait(lambda: release_count(s) > after_close,
           f'a JavaScript context released after the window closed (released before: {after_close})')
    log(f'system-check window opened and closed; JavaScript contexts released so far: {release_count(s)}')


QUIT_FIELD_TEXT = ('Açık belgelerde çizilmiş, henüz imzalanmamış 1 imza alanı var. '
                   'Programdan çıkarsanız bu alan kaybolur.')


def quit_question(s):
    """The question the program asks before its end loses the field the session drew."""
    page = s.wait(lambda: main_page(s), 'main page')
    dialog = s.wait(lambda: find(page, 'dialog', 'Çıkış'), 'the question before the end')
    s.wait(lambda: QUIT_FIELD_TEXT in text_of(dialog), 'the question names the unsigned field')
    return page, dialog


def asked(s):
    quit_question(s)
    log('the program asks about the unsigned field before it ends')


def keep(s):
    page, dialog = quit_question(s)
    s.click(s.wait(lambda: find(dialog, 'push button', 'Vazgeç'), 'the question\'s Vazgeç'))
    s.wait(lambda: find(page, 'dialog', 'Çıkış') is None, 'the question closed')
    log('Vazgeç: the program stays')


def quit_program(s):
    page = s.wait(lambda: main_page(s), 'main page')
    menus = s.wait(lambda: find(page, 'menu bar', 'Uygulama menüsü'), 'menu bar')
    s.click(s.wait(lambda: find(menus, 'menu item', 'Dosya'), 'file menu'))
    s.click(s.wait(lambda: find(page, 'menu item', 'Çıkış'), 'quit menu item'))
    log('Dosya > Çıkış chosen')
    _, dialog = quit_question(s)
    s.click(s.wait(lambda: find(dialog, 'push button', 'Çık'), 'the question\'s Çık'))
    log('Çık chosen')


def tabs_are(page, labels):
    """Whether the open tabs are these, in this order (a closable tab's name ends with its close button's)."""
    tabs = find(page, 'page tab list', 'Açık sekmeler')
    names = [t.name() for t in tabs.children()] if tabs else []
    return len(names) == len(labels) and all(n == l or n.startswith(l + ' ') for n, l in zip(names, labels))


def document_pages(s, page):
    """Waits until the document's pane shows its first page and holds its second, further down, and the side
    panel has verified it (it holds no signature)."""
    name = os.path.basename(s.v['DOCUMENT'])
    pane = s.wait(lambda: find(page, 'landmark', name), f'the pane of {name}')
    s.wait(lambda: find(pane, 'panel', 'Sayfa 1'), f'page 1 of {name} shown')
    s.wait(lambda: find(pane, 'panel', 'Sayfa 2', showing=False), f'page 2 of {name}')
    s.wait(lambda: 'Bu belgede dijital imza bulunamadı' in text_of(find(page, 'landmark', 'Yan panel')),
           f'the side panel saying {name} holds no signature')


FIRST_START_PROMPTS = (('Dravik Vozavavu tanıtımı', 'Atla'), ('system check', None),
                       ('Hata Raporlama Tercihi', 'Şimdilik Kapalı Kalsın'))


def first_start_then(s, goal, what):
    """Answers what a first start puts in front, in whatever order it comes, until the first start's prompts
    are all answered and `goal()` holds: the tour, the system-check window, the error-report question and, for
    a detached signature, the chooser of its signed original (ORIGINAL)."""
    answered = set()

    def probe():
        page = main_page(s)
        if s.top_level('file chooser') is not None:
            choose_path(s, s.v['ORIGINAL'])
            log(f'{os.path.basename(s.v["ORIGINAL"])} chosen as the signed original')
        elif s.top_level('frame', 'Sistem Kontrolü') is not None:
            close_system_check(s)
            answered.add('system check')
        elif page is not None:
            for title, button in FIRST_START_PROMPTS:
                if button and find(page, 'dialog', title) is not None:
                    answer_dialog(s, title, button)
                    answered.add(title)
        return len(answered) == len(FIRST_START_PROMPTS) and goal()

    s.wait(probe, what)
    log('first-start prompts answered: tour skipped, system check closed, crash reports left off')


def opened(s):
    page = s.wait(lambda: main_page(s), 'main page')
    if 'MISSING' in s.v:
        unopened_then_verified(s, page)
        return
    name = os.path.basename(s.v['DOCUMENT'])
    if 'SIGNATURE' not in s.v:
        first_start_then(s, lambda: tabs_are(page, ['Başlangıç', name]), f'the tabs Başlangıç and {name}')
        document_pages(s, page)
        log(f'{name} opened in its own tab from the command line')
        return
    signature = os.path.basename(s.v['SIGNATURE'])
    original = os.path.basename(s.v['ORIGINAL'])

    def verified():
        screen = find(page, 'landmark', 'Belge Doğrula')
        said = text_of(screen) if screen else ''
        return tabs_are(page, ['Başlangıç', name, 'Belge Doğrula']) and signature in said and \
            '1 imza bulundu' in said and f'İmzanın karşılaştırıldığı dosya: {original}' in said

    first_start_then(s, verified, f'the tabs Başlangıç, {name} and Belge Doğrula, and {signature} verified against {original}')
    log(f'{signature} verified on the verification screen against {original}, {name} in its own tab')


def unopened_then_verified(s, page):
    """Started with a PDF that is not there (MISSING) and a detached signature: the verification screen is in
    front, names the PDF with its cause and shows the signature verified against ORIGINAL."""
    missing = os.path.basename(s.v['MISSING'])
    signature = os.path.basename(s.v['SIGNATURE'])
    original = os.path.basename(s.v['ORIGINAL'])
    failure = f'"{missing}" dosyası açılamadı: Dosya bulunamadı. Taşınmış veya silinmiş olabilir.'

    def named_and_verified():
        screen = find(page, 'landmark', 'Belge Doğrula')
        said = text_of(screen) if screen else ''
        return tabs_are(page, ['Başlangıç', 'Belge Doğrula']) and failure in said and signature in said and \
            '1 imza bulundu' in said and f'İmzanın karşılaştırıldığı dosya: {original}' in said

    first_start_then(s, named_and_verified, f'the verification screen naming {missing} and {signature} verified')
    log(f'{missing} named as not opened beside {signature} verified against {original}')


def document(s):
    page = main_page(s)
    name = os.path.basename(s.v['DOCUMENT'])
    tab = s.wait(lambda: find(page, 'page tab', re.compile('^' + re.escape(name))), f'the tab of {name}')
    s.click(tab)
    document_pages(s, page)
    log(f'{name} shown in its tab')


def session(s):
    first_start_prompts(s)
    sign_in(s)
    open_document(s)
    wrong_pin(s)
    dialog_page(s)


def main(argv):
    scenarios = {'session': session, 'asked': asked, 'keep': keep, 'quit': quit_program, 'opened': opened,
                 'document': document}
    if len(argv) < 3 or argv[2] not in scenarios:
        print(__doc__, file=sys.stderr)
        return 2
    s = Session(int(argv[1]), dict(a.split('=', 1) for a in argv[3:]))
    try:
        scenarios[argv[2]](s)
    except Failure as e:
        log(f'FAILED: {e}')
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
