// Step 2 of the bulk wizard: the template, the role the user signs as, and the appearance preview.
import { useStore } from '../stores/store.js';
import { navigation } from '../shell/navigation.js';
import { bulk, chooseRole, chooseTemplate, currentTemplate, loadTemplates, renderPreview, rolesOf } from './store.js';

const openEditorFromBulk = () => navigation.set((n) => ({ ...n, tabs: n.tabs.some((t) => t.kind === 'templates') ? n.tabs : [...n.tabs, { kind: 'templates' }], view: { kind: 'templates' }, returnToBulk: true }));

export function TemplateStep() {
  const s = useStore(bulk);
  const t = currentTemplate(s);
  const roles = rolesOf(t);
  return (
    <div className="bulk-step">
      {s.templatesLoading ? <p role="status">Şablonlar yükleniyor…</p> : null}
      {s.templatesError ? (
        <div role="alert">
          <p>{s.templatesError}</p>
          <button type="button" className="bulk-btn" onClick={loadTemplates}>
            Tekrar Dene
          </button>
        </div>
      ) : null}
      {!s.templatesLoading && !s.templatesError && s.templates.length === 0 ? (
        <div className="bulk-empty">
          <p>Henüz kayıtlı şablon yok. Şablon, imza alanının belge üzerindeki yerini ve rolünü saklar; bir kez oluşturunca sonraki belgelerde tekrar tekrar kullanılır.</p>
          <div className="bulk-actions">
            <button type="button" className="bulk-btn bulk-btn--primary" onClick={openEditorFromBulk}>
              Şablon Oluştur
            </button>
            <button type="button" className="bulk-btn" onClick={loadTemplates}>
              Yenile
            </button>
          </div>
          <p className="bulk-muted">Şablonu kaydedince buraya dönebilir, seçtiğiniz belgeleri kaybetmeden toplu imzalamaya devam edebilirsiniz.</p>
        </div>
      ) : null}
      {s.templates.length > 0 ? (
        <label className="bulk-field">
          <span className="bulk-field__label">Şablon</span>
          <select className="bulk-input" value={s.templateId ?? ''} onChange={(e) => chooseTemplate(e.target.value)}>
            <option value="">Şablon seçin…</option>
            {s.templates.map((x) => (
              <option key={x.id} value={x.id}>
                {x.name}
              </option>
            ))}
          </select>
        </label>
      ) : null}
      {t ? (
        roles.length > 0 ? (
          <fieldset className="bulk-field">
            <legend>Hangi rol sizsiniz?</legend>
            {roles.map((r) => (
              <label key={r} className="bulk-radio">
                <input type="radio" name="bulk-role" checked={s.roleName === r} onChange={() => chooseRole(r)} />
                {r}
              </label>
            ))}
          </fieldset>
        ) : (
          <p className="bulk-muted">Bu şablonda tanımlı rol yok.</p>
        )
      ) : null}
      {t && s.roleName ? (
        <div className="bulk-preview-appearance">
          {s.previewing ? <p role="status">Önizleniyor…</p> : null}
          {s.previewError ? (
            <div role="alert">
              <p>{s.previewError}</p>
              <button type="button" className="bulk-btn" onClick={renderPreview}>
                Tekrar Dene
              </button>
            </div>
          ) : null}
          {s.preview ? <img src={s.preview} alt="Zozo görünümü önizlemesi" /> : null}
        </div>
      ) : null}
    </div>
  );
}
