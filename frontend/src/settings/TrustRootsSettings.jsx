// "Güvenilen Kök Sertifikalar": the roots verification trusts, and the user's own extra roots.
import { useEffect, useLayoutEffect, useMemo, useRef } from 'react';
import { createStore, useStore } from '../stores/store.js';
import { invokeCommand } from '../bridge/ipc.js';
import { trustRootsChanged } from '../signing/token.js';
import { canAdd, createTrustActions, fingerprintText, initialTrustState, previewNotice, shortFingerprint } from './trustRoots.js';

function RootRow({ root, note, actions, busy, approve = false }) {
  const buttons = root.file_name != null;
  return (
    <li className="trustroots__row">
      <div className="trustroots__main">
        <span className="trustroots__cn">{root.subject_cn}</span>
        <span className="trustroots__meta">
          {root.not_after ? `Geçerlilik: ${root.not_after} · ` : ''}
          <span className="trustroots__fp" title={fingerprintText(root.sha256)}>
            {shortFingerprint(root.sha256)}
          </span>
        </span>
        {note ? <span className="trustroots__note">{note}</span> : null}
      </div>
      {buttons ? (
        <span className="settings__actions">
          {approve ? (
            <button type="button" className="settings__btn" disabled={busy} aria-label={`${root.subject_cn} kökünü onayla`} onClick={() => actions.approve(root.file_name)}>
              Onayla
            </button>
          ) : null}
          <button type="button" className="settings__btn settings__btn--ghost" disabled={busy} aria-label={`${root.subject_cn} kökünü kaldır`} onClick={() => actions.remove(root.file_name)}>
            Kaldır
          </button>
        </span>
      ) : null}
    </li>
  );
}

const rowKey = (r) => `${r.file_name ?? ''}|${r.sha256}`;

export function TrustRootsSettings() {
  const store = useMemo(() => createStore(initialTrustState()), []);
  const actions = useMemo(() => createTrustActions(store, invokeCommand, trustRootsChanged), [store]);
  const s = useStore(store);
  useEffect(() => {
    actions.load();
  }, [actions]);
  const list = s.list;
  const count = list ? (list.embedded ?? []).length : '…';
  const extra = list?.extra ?? [];
  const waiting = list?.unapproved ?? [];
  const ignored = list?.ignored ?? [];
  const p = s.preview;
  // The preview opens below the buttons, often under the settings page's lower edge: bring it into view, so the
  // click visibly did something and "Güvenilenlere Ekle" can be reached.
  const previewRef = useRef(null);
  // Where the settings column stood before the preview scrolled it; "Vazgeç" puts it back, so that the page
  // returns to what it was instead of jumping by however much the column had to shrink.
  const scrolledFrom = useRef(null);
  const restoreScroll = useRef(null);
  const column = () => previewRef.current?.closest('.settings__detail') ?? null;
  useEffect(() => {
    if (!p) return;
    if (scrolledFrom.current == null) scrolledFrom.current = column()?.scrollTop ?? null;
    previewRef.current?.scrollIntoView?.({ block: 'nearest' });
  }, [p]);
  useLayoutEffect(() => {
    if (p) return;
    const back = restoreScroll.current;
    restoreScroll.current = null;
    scrolledFrom.current = null;
    if (back) back.box.scrollTop = back.top;
  }, [p]);
  const cancelPreview = () => {
    const box = column();
    if (box && scrolledFrom.current != null) restoreScroll.current = { box, top: scrolledFrom.current };
    store.set((v) => ({ ...v, preview: null }));
  };
  return (
    <fieldset className="settings__group trustroots">
      <legend className="settings__legend">Güvenilen Kök Sertifikalar</legend>
      {/* Only what the running program holds: the count and the names come from its own list. */}
      {count === 0 ? (
        <p className="settings__hint">
          Belge doğrulama, imza zincirini buradaki köklere göre değerlendirir. Bu sürümde <strong>gömülü kök yok</strong>; yalnız sizin eklediğiniz
          kökler kullanılır. Kuruluşunuza özel bir kök ekleyebilirsiniz.
        </p>
      ) : (
        <p className="settings__hint">
          Belge doğrulama, imza zincirini buradaki köklere göre değerlendirir. Uygulama <strong>{count} gömülü kök</strong> ile gelir (adları
          &quot;Gömülü kökleri göster&quot; listesinde) ve her güncellemeyle yenilenir. Kuruluşunuza özel bir kök ekleyebilirsiniz.
        </p>
      )}
      {list?.approval_list_warning ? (
        <p className="settings__status settings__status--err" role="alert">
          {list.approval_list_warning}
        </p>
      ) : null}
      {extra.length > 0 ? (
        <ul className="trustroots__list" aria-label="Eklenen kök sertifikalar">
          {extra.map((r) => (
            <RootRow key={rowKey(r)} root={r} actions={actions} busy={s.busy} />
          ))}
        </ul>
      ) : (
        <p className="settings__note">Henüz kullanıcı tarafından eklenmiş kök yok.</p>
      )}
      {waiting.length > 0 ? (
        <ul className="trustroots__list trustroots__unapproved" aria-label="Onay bekleyen kök sertifikalar">
          {waiting.map((r) => (
            <RootRow key={rowKey(r)} root={r} approve actions={actions} busy={s.busy} note="Bu dosya uygulama dışından eklenmiş; güvenilmiyor. Eklemek için onaylayın." />
          ))}
        </ul>
      ) : null}
      {ignored.length > 0 ? (
        <ul className="trustroots__list" aria-label="Kullanılmayan kök sertifikalar">
          {ignored.map((r) => (
            <RootRow key={rowKey(r)} root={r} actions={actions} busy={s.busy} note={r.note} />
          ))}
        </ul>
      ) : null}
      <div className="settings__actions">
        <button type="button" className="settings__btn" disabled={s.busy} onClick={actions.previewFile}>
          Dosyadan Ekle…
        </button>
      </div>
      <div className="trustroots__urlrow">
        <input
          type="url"
          aria-label="Sertifika adresi"
          placeholder="https://… (sertifika adresi)"
          value={s.url}
          disabled={s.busy}
          onChange={(e) => store.set((v) => ({ ...v, url: e.target.value }))}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && s.url.trim()) actions.previewUrl();
          }}
        />
        <button type="button" className="settings__btn" disabled={s.busy || !s.url.trim()} onClick={actions.previewUrl}>
          URL'den Getir
        </button>
      </div>
      {p ? (
        <div className="trustroots__preview" role="group" aria-label="Sertifika önizleme" ref={previewRef}>
          <p className="trustroots__cn">{p.subject_cn}</p>
          <p className="trustroots__meta">{[p.issuer_cn ? `Veren: ${p.issuer_cn}` : null, p.not_after ? `Geçerlilik: ${p.not_after}` : null].filter(Boolean).join(' · ')}</p>
          <p className="trustroots__fp">{fingerprintText(p.sha256)}</p>
          {Array.isArray(p.warnings) && p.warnings.length > 0 ? (
            <ul className="trustroots__warnings" aria-label="Sertifika uyarıları">
              {p.warnings.map((w) => (
                <li key={w}>{w}</li>
              ))}
            </ul>
          ) : null}
          <p className="settings__note">{previewNotice(p)}</p>
          <div className="settings__actions">
            <button type="button" className="settings__btn" disabled={!canAdd(p, s.busy)} onClick={actions.add}>
              Güvenilenlere Ekle
            </button>
            <button type="button" className="settings__btn settings__btn--ghost" disabled={s.busy} onClick={cancelPreview}>
              Vazgeç
            </button>
          </div>
        </div>
      ) : null}
      {s.error ? (
        <p className="settings__status settings__status--err" role="alert">
          {s.error}
        </p>
      ) : null}
      {s.ok ? (
        <p className="settings__status settings__status--ok" role="status">
          {s.ok}
        </p>
      ) : null}
      <button type="button" className="link-button" aria-expanded={s.unfolded} onClick={() => store.set((v) => ({ ...v, unfolded: !v.unfolded }))}>
        {s.unfolded ? 'Gömülü kökleri gizle' : `Gömülü kökleri göster (${count})`}
      </button>
      {s.unfolded && list ? (
        <ul className="trustroots__list trustroots__list--embedded" aria-label="Gömülü kök sertifikalar">
          {(list.embedded ?? []).map((r) => (
            <RootRow key={rowKey(r)} root={{ ...r, file_name: null }} actions={actions} busy={s.busy} />
          ))}
        </ul>
      ) : null}
      {list?.extra_dir ? (
        <p className="settings__hint">
          Dosyaları elle de ekleyebilirsiniz: <code>{list.extra_dir}</code> klasörüne <code>.crt/.pem/.der</code> bırakın; uygulama otomatik okur.
        </p>
      ) : null}
    </fieldset>
  );
}
