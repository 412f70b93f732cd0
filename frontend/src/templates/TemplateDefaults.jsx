// The side-panel section "Şablon Varsayılanları": the template's default level and timestamp authority.
import { useEffect, useState } from 'react';
import { invokeCommand } from '../bridge/ipc.js';
import { useStore } from '../stores/store.js';
import { LEVEL_CHOICES, presetLabel, showsTsaChoice } from './logic.js';
import { setDefaultLevel, setDefaultTsaId, templateStore } from './store.js';

export function TemplateDefaults() {
  const level = useStore(templateStore, (s) => s.defaultLevel);
  const tsaId = useStore(templateStore, (s) => s.defaultTsaId);
  const [presets, setPresets] = useState([]);
  useEffect(() => {
    let live = true;
    invokeCommand('tsa_presets').then(
      (v) => live && setPresets(Array.isArray(v) ? v : []),
      () => live && setPresets([]),
    );
    return () => {
      live = false;
    };
  }, []);
  const chosen = presets.find((p) => p.id === tsaId);
  // The side panel is narrower than the longest choices: each select names its whole choice as its tooltip.
  const levelText = (LEVEL_CHOICES.find(([v]) => v === (level ?? '')) ?? LEVEL_CHOICES[0])[1];
  const tsaText = chosen ? presetLabel(chosen) : 'Ayarlardaki seçim';
  return (
    <div className="tpl-defaults">
      <label>
        Zozo hedefi
        <select value={level ?? ''} title={levelText} onChange={(e) => setDefaultLevel(e.target.value)}>
          {LEVEL_CHOICES.map(([v, label]) => (
            <option key={v} value={v}>
              {label}
            </option>
          ))}
        </select>
      </label>
      {showsTsaChoice(level) ? (
        <label>
          Zaman damgası makamı
          <select value={tsaId ?? ''} title={tsaText} onChange={(e) => setDefaultTsaId(e.target.value)}>
            <option value="">Ayarlardaki seçim</option>
            {presets.map((p) => (
              <option key={p.id} value={p.id}>
                {presetLabel(p)}
              </option>
            ))}
          </select>
        </label>
      ) : null}
      {showsTsaChoice(level) && chosen?.auth_required ? (
        <p className="tpl-defaults__note">
          Bu makam kendi hesap bilgilerinizi ister. Şablon yalnız tercihi saklar; hesap bilgileri bu bilgisayarda kalır, şablonla paylaşılmaz.
        </p>
      ) : null}
      {!level ? <p className="tpl-defaults__note">Şablon bir hedef dayatmaz; imzalarken seçtiğiniz seviye geçerli olur.</p> : null}
    </div>
  );
}

export default TemplateDefaults;
