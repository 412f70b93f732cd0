// The tab bar of the open views with its actions menu.
import { useEffect, useRef, useState } from 'react';
import { activateTab } from './navigation.js';
import { requestCloseAllTabs, requestCloseTab } from './closeGuard.js';
import { tabKey, tabLabel } from './views.js';

// The strip's scroll offset that shows `tab` whole: unchanged when it is in view already, else the left edge of
// the first tab from which it fits, or its own left edge when it is wider than the strip.
export function tabStripScroll(strip, tab) {
  const left = (t) => t.offsetLeft - strip.firstElementChild.offsetLeft;
  const start = left(tab);
  const end = start + tab.offsetWidth;
  const shown = strip.scrollLeft;
  if (start >= shown && end <= shown + strip.clientWidth) return shown;
  if (start < shown) return start;
  for (const t of strip.children) if (end - left(t) <= strip.clientWidth) return Math.min(left(t), start);
  return start;
}

export function TabBar({ tabs, view }) {
  const [menu, setMenu] = useState(null);
  const menuRef = useRef(null);
  const current = tabKey(view);
  const closable = tabs.length - 1;

  useEffect(() => {
    if (!menu) return undefined;
    const onDown = (e) => {
      if (menuRef.current && !menuRef.current.contains(e.target)) setMenu(null);
    };
    const onKey = (e) => {
      if (e.key === 'Escape') setMenu(null);
    };
    document.addEventListener('mousedown', onDown);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('mousedown', onDown);
      document.removeEventListener('keydown', onKey);
    };
  }, [menu]);

  // An overflowing strip scrolls the current tab into view whenever it changes or the strip gets more tabs, and
  // starts at a tab's left edge, so that no tab is shown cut in half at the strip's start.
  const strip = useRef(null);
  useEffect(() => {
    const el = strip.current;
    const tab = el?.querySelector('[aria-selected="true"]');
    if (!el || !tab) return;
    // Near the strip's end the offset may lie beyond what the tabs let it scroll: room after the last tab makes
    // it reachable, so that the strip still starts at a tab's edge.
    el.style.setProperty('--strip-tail', '0px');
    const target = tabStripScroll(el, tab);
    const last = el.querySelector('[role="tab"]:last-of-type');
    const contentEnd = last.offsetLeft - el.firstElementChild.offsetLeft + last.offsetWidth;
    el.style.setProperty('--strip-tail', `${Math.max(0, Math.ceil(target + el.clientWidth - contentEnd))}px`);
    el.scrollLeft = target;
  }, [current, tabs.length]);

  if (tabs.length <= 1) return null;
  const place = (x, y) => setMenu({ top: y + 2, right: Math.max(4, window.innerWidth - x) });

  return (
    <div className="tabbar">
      <div
        className="tabbar__tabs"
        role="tablist"
        aria-label="Açık sekmeler"
        ref={strip}
        onWheel={(e) => {
          if (Math.abs(e.deltaY) > Math.abs(e.deltaX)) e.currentTarget.scrollLeft += e.deltaY;
        }}
      >
        {tabs.map((t) => {
          const key = tabKey(t);
          const label = tabLabel(t);
          const selected = key === current;
          return (
            <div
              key={key}
              role="tab"
              aria-selected={selected}
              tabIndex={selected ? 0 : -1}
              className={`tab${selected ? ' tab--current' : ''}`}
              title={label}
              onClick={() => activateTab(key)}
              onKeyDown={(e) => {
                if (e.target === e.currentTarget && (e.key === 'Enter' || e.key === ' ')) {
                  e.preventDefault();
                  activateTab(key);
                }
              }}
              onContextMenu={(e) => {
                e.preventDefault();
                place(e.clientX, e.clientY);
              }}
            >
              <span className="tab__label">{label}</span>
              {key === 'home' ? null : (
                <button
                  type="button"
                  className="tab__close"
                  aria-label={`${label} sekmesini kapat`}
                  onClick={(e) => {
                    e.stopPropagation();
                    requestCloseTab(key);
                  }}
                >
                  ×
                </button>
              )}
            </div>
          );
        })}
      </div>
      <button
        type="button"
        className="tabbar__more"
        aria-label="Sekme işlemleri"
        title="Sekme işlemleri"
        aria-haspopup="menu"
        onClick={(e) => {
          const r = e.currentTarget.getBoundingClientRect();
          if (menu) setMenu(null);
          else place(r.right, r.bottom);
        }}
      >
        ⋮
      </button>
      {menu ? (
        <div ref={menuRef} className="tabbar__menu" role="menu" style={{ top: menu.top, right: menu.right }}>
          <button
            type="button"
            role="menuitem"
            className="menubar__item"
            disabled={closable === 0}
            onClick={() => {
              setMenu(null);
              requestCloseAllTabs();
            }}
          >
            Tüm sekmeleri kapat ({closable})
          </button>
        </div>
      ) : null}
    </div>
  );
}
