// Trust-root texts and actions: fingerprints as shown, the failure rule and what each action leaves on screen.

// "AB:CD:…" from a lower-case hex SHA-256.
export function fingerprintText(sha256) {
  const hex = String(sha256 ?? '').toUpperCase();
  return (hex.match(/.{1,2}/g) ?? []).join(':');
}

export const shortFingerprint = (sha256) => String(sha256 ?? '').toLowerCase().slice(0, 16) + '…';

export const failureOf = (e, fallback) => (typeof e === 'string' && e.trim() !== '' ? e : fallback);

export const DECLINED = 'Kök eklenmedi (onay verilmedi).';
export const added = (info) => `"${info?.subject_cn ?? ''}" güvenilen köklere eklendi.`;
export const REMOVED = 'Sertifika güvenilen köklerden kaldırıldı.';
// The line after "Kaldır" names the root it took away, as the line after adding one does.
export const removed = (cn) => (cn ? `"${cn}" sertifikası güvenilen köklerden kaldırıldı.` : REMOVED);
export const ADD_HINT =
  'Kök eklemek doğrulama sonuçlarını değiştirir. Yalnızca güvendiğiniz bir kaynaktan aldığınız ve parmak izini doğruladığınız sertifikaları ekleyin.';
export const ALREADY = 'Bu sertifika zaten güvenilenler arasında.';

export const previewNotice = (p) => (p?.refusal ? p.refusal : p?.already_trusted ? ALREADY : ADD_HINT);
export const canAdd = (p, busy) => !!p && !busy && !p.already_trusted && !p.refusal;

export const initialTrustState = () => ({ list: null, unfolded: false, url: '', preview: null, busy: false, error: null, ok: null });

// The actions over a state store and the core; each of the last five clears both messages and holds busy.
// `rootsChanged` is started after a root was added, approved or removed; the settings do not wait for it.
export function createTrustActions(store, invoke, rootsChanged = () => {}) {
  const patch = (p) => store.set((s) => ({ ...s, ...p }));
  const load = async () => {
    try {
      const list = await invoke('trust_roots_list', {});
      patch({ list });
    } catch {
      patch({ error: 'Sertifika listesi okunamadı.' });
    }
  };
  const run = async (fallback, body) => {
    patch({ busy: true, error: null, ok: null });
    try {
      await body();
    } catch (e) {
      patch({ error: failureOf(e, fallback) });
    } finally {
      patch({ busy: false });
    }
  };
  return {
    load,
    previewFile: () =>
      run('Dosya okunamadı.', async () => {
        const p = await invoke('trust_root_preview_file', {});
        if (p != null) patch({ preview: p });
      }),
    previewUrl: () =>
      run('Adresten sertifika alınamadı.', async () => {
        const url = store.get().url.trim();
        if (!url) return;
        patch({ preview: await invoke('trust_root_preview_url', { url }) });
      }),
    add: () =>
      run('Sertifika eklenemedi.', async () => {
        const p = store.get().preview;
        if (!p) return;
        const info = await invoke('trust_root_add', { derB64: p.der_b64 });
        if (info == null) return patch({ ok: DECLINED });
        patch({ preview: null, url: '', ok: added(info) });
        await load();
        void rootsChanged();
      }),
    approve: (fileName) =>
      run('Sertifika onaylanamadı.', async () => {
        const info = await invoke('trust_root_approve', { fileName });
        if (info == null) return patch({ ok: DECLINED });
        patch({ ok: added(info) });
        await load();
        void rootsChanged();
      }),
    remove: (fileName) =>
      run('Sertifika kaldırılamadı.', async () => {
        const l = store.get().list;
        const row = [...(l?.extra ?? []), ...(l?.unapproved ?? []), ...(l?.ignored ?? [])].find((r) => r.file_name === fileName);
        await invoke('trust_root_remove', { fileName });
        patch({ ok: removed(row?.subject_cn) });
        await load();
        void rootsChanged();
      }),
  };
}
