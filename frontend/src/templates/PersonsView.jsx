// The "Kişiler" view: persons (reusable signer roles with a default colour and appearance) kept by the core.
import { useEffect, useState } from 'react';
import { invokeCommand } from '../bridge/ipc.js';
import { useStore } from '../stores/store.js';
import { AppearanceEditor } from '../signing/AppearanceEditor.jsx';
import { PANEL_PREVIEW_PT } from '../signing/appearance.js';
import { navigation, openBulk, openTemplates } from '../shell/navigation.js';
import { unsavedPerson } from '../shell/closeGuard.js';
import { deepCopy, enabledLineCount, friendlyError, newPerson } from './logic.js';
import { editorStore } from './store.js';
import { RoleNameCheck } from './RoleNameCheck.jsx';
import './templates.css';

const listOrEmpty = (v) => (Array.isArray(v) ? v : []);

export function PersonsView() {
  const returnToBulk = useStore(navigation, (n) => n.returnToBulk);
  const [persons, setPersons] = useState([]);
  const [editing, setEditing] = useState(null);
  const [formKey, setFormKey] = useState(0);
  const [status, setStatus] = useState('');

  const reload = async () => {
    const list = await invokeCommand('person_list').then(listOrEmpty, () => []);
    setPersons(list);
    // The template editor's person choices follow the stored list.
    editorStore.set((s) => ({ ...s, persons: list }));
  };
  useEffect(() => {
    reload();
  }, []);

  // A new person exists only here until it is saved: quitting asks first, as it does for drawn fields.
  const unsavedName = editing && !editing.role_id ? editing.role_name.trim() || 'Yeni Kişi' : null;
  useEffect(() => {
    unsavedPerson.set(unsavedName);
  }, [unsavedName]);
  useEffect(() => () => unsavedPerson.set(null), []);

  const choose = (p) => {
    setEditing(deepCopy(p));
    setFormKey((k) => k + 1);
  };

  const save = async () => {
    try {
      const saved = await invokeCommand('person_save', { person: editing });
      setEditing(saved);
      setStatus('Kişi kaydedildi');
      await reload();
    } catch (e) {
      setStatus('Kişi kaydedilemedi: ' + friendlyError(e));
    }
  };

  const remove = async (p) => {
    try {
      await invokeCommand('person_delete', { id: p.role_id });
      if (editing && editing.role_id === p.role_id) setEditing(null);
      setStatus('Kişi silindi');
      await reload();
    } catch (e) {
      setStatus('Kişi silinemedi: ' + friendlyError(e));
    }
  };

  const selectedId = editing?.role_id || null;
  return (
    <div className="person-manager">
      <div className="template-editor__bar" role="toolbar" aria-label="Kişiler araç çubuğu">
        {returnToBulk ? (
          <button type="button" className="btn template-editor__return-bulk" onClick={() => openBulk()}>
            ← Toplu imzaya dön
          </button>
        ) : null}
        <h2 className="person-manager__title">Kişiler</h2>
        <button type="button" className="btn" onClick={() => choose(newPerson())}>
          Yeni Kişi
        </button>
        <button type="button" className="btn" onClick={() => openTemplates()}>
          Şablon Düzenleyici
        </button>
        <p className="template-editor__status" role="status">
          {status}
        </p>
      </div>
      <div className="person-manager__body">
        <ul className="person-list" role="listbox" aria-label="Kişi listesi">
          {persons.length === 0 ? <li className="person-list__empty">Henüz kayıtlı kişi yok</li> : null}
          {persons.map((p) => (
            <li
              key={p.role_id}
              role="option"
              tabIndex={0}
              aria-selected={p.role_id === selectedId}
              className={`person-row${p.role_id === selectedId ? ' person-row--selected' : ''}`}
              onClick={() => choose(p)}
              onKeyDown={(e) => {
                if (e.target !== e.currentTarget) return;
                if (e.key === 'Enter' || e.key === ' ') {
                  e.preventDefault();
                  choose(p);
                }
              }}
            >
              <span className="slot-row__swatch" style={{ background: p.default_color }} aria-hidden="true" />
              <span className="person-row__label">{`${p.role_name} · ${enabledLineCount(p.appearance)} satır`}</span>
              <button
                type="button"
                className="field-row__del"
                aria-label={`Kişiyi sil: ${p.role_name}`}
                onClick={(e) => {
                  e.stopPropagation();
                  remove(p);
                }}
              >
                ✕
              </button>
            </li>
          ))}
        </ul>
        <div className="person-editor">
          {editing ? (
            <form
              key={formKey}
              onSubmit={(e) => {
                e.preventDefault();
                save();
              }}
            >
              <label className="appearance-tabs__field">
                Rol adı
                <input
                  type="text"
                  value={editing.role_name}
                  onChange={(e) => setEditing({ ...editing, role_name: e.target.value })}
                  aria-describedby="person-role-help"
                />
              </label>
              <RoleNameCheck name={editing.role_name} helpId="person-role-help" reserve />
              <label className="appearance-tabs__field">
                Varsayılan renk
                <input type="color" value={editing.default_color} onChange={(e) => setEditing({ ...editing, default_color: e.target.value })} />
              </label>
              <AppearanceEditor policy={editing.appearance} box={PANEL_PREVIEW_PT} onChange={(a) => setEditing((cur) => ({ ...cur, appearance: deepCopy(a) }))} />
              <button type="submit" className="btn btn--primary">
                Kişiyi Kaydet
              </button>
            </form>
          ) : (
            <p>Düzenlemek için bir kişi seçin</p>
          )}
        </div>
      </div>
    </div>
  );
}

export default PersonsView;
