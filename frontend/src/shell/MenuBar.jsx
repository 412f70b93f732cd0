// The menu bar: five menus with keyboard and pointer handling.
import { useEffect, useRef, useState } from 'react';
import { MENU_TABLE, nextEnabled } from './menu.js';

export function MenuBar({ onAction, children }) {
  const [open, setOpen] = useState(-1);
  const [focus, setFocus] = useState(-1);
  const barRef = useRef(null);
  const itemRefs = useRef([]);
  const titleRefs = useRef([]);

  useEffect(() => {
    if (open < 0) return undefined;
    const onDown = (e) => {
      if (barRef.current && !barRef.current.contains(e.target)) setOpen(-1);
    };
    document.addEventListener('mousedown', onDown);
    return () => document.removeEventListener('mousedown', onDown);
  }, [open]);

  useEffect(() => {
    if (open >= 0 && focus >= 0) itemRefs.current[focus]?.focus();
  }, [open, focus]);

  const openMenu = (i) => {
    setOpen(i);
    setFocus(-1);
  };
  const choose = (entry) => {
    if (!entry.enabled) return;
    // Focus goes back to the menu title, so a dialog opened by the entry can return it there.
    titleRefs.current[open]?.focus();
    setOpen(-1);
    onAction(entry.id);
  };
  const onKeyDown = (e) => {
    if (open < 0) return;
    const entries = MENU_TABLE[open].entries;
    const n = MENU_TABLE.length;
    if (e.key === 'Escape') {
      e.preventDefault();
      titleRefs.current[open]?.focus();
      setOpen(-1);
    } else if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      setFocus(nextEnabled(entries, focus, e.key === 'ArrowDown' ? 1 : -1));
    } else if (e.key === 'ArrowRight' || e.key === 'ArrowLeft') {
      e.preventDefault();
      const next = (open + (e.key === 'ArrowRight' ? 1 : -1) + n) % n;
      titleRefs.current[next]?.focus();
      openMenu(next);
    }
  };

  return (
    <div className="menubar" ref={barRef} onKeyDown={onKeyDown}>
      <div className="menubar__menus" role="menubar" aria-label="Uygulama menüsü">
        {MENU_TABLE.map((menu, i) => (
          <div key={menu.title} className="menubar__menu">
            <button
              type="button"
              role="menuitem"
              ref={(el) => {
                titleRefs.current[i] = el;
              }}
              aria-haspopup="menu"
              aria-expanded={open === i}
              className={`menubar__title${open === i ? ' menubar__title--open' : ''}`}
              onClick={() => (open === i ? setOpen(-1) : openMenu(i))}
              onMouseEnter={() => open >= 0 && open !== i && openMenu(i)}
            >
              {menu.title}
            </button>
            {open === i ? (
              <div className="menubar__dropdown" role="menu" aria-label={menu.title}>
                {menu.entries.map((entry, k) => (
                  <div key={entry.id}>
                    {entry.separator ? <div className="menubar__separator" role="separator" /> : null}
                    <button
                      type="button"
                      role="menuitem"
                      ref={(el) => {
                        itemRefs.current[k] = el;
                      }}
                      className="menubar__item"
                      aria-disabled={!entry.enabled}
                      title={entry.hint}
                      tabIndex={-1}
                      onClick={() => choose(entry)}
                    >
                      <span>{entry.label}</span>
                      {entry.enabled ? null : <span className="menubar__soon">Yakında</span>}
                    </button>
                  </div>
                ))}
              </div>
            ) : null}
          </div>
        ))}
      </div>
      <div className="menubar__spacer" />
      {children}
    </div>
  );
}
