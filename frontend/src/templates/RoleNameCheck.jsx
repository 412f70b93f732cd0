// The help, error and warnings under a role-name field: the template editor's places and the persons view
// show the same check with the same texts, since a person's role name lands in every signature of a place
// linked to it.
import { checkRoleName } from './logic.js';

export const ROLE_HELP =
  'Bu metin imzalı belgeye yazılır ve belgeyi açan herkes görebilir. Kişi adı, T.C. kimlik numarası veya telefon yazmayın. Yalnız Türkçe ve İngilizce harfler, rakamlar ve temel noktalama işaretleri kullanılabilir. Bu metin, imzalayan kişinin kendi beyanı olarak imzalı belgeye yazılır. Dravik bu bilgiyi doğrulamaz; rol adı tek başına yetki, unvan veya temsil kanıtı değildir.';

export function RoleNameCheck({ name, helpId }) {
  const check = checkRoleName(name);
  return (
    <>
      <p id={helpId} className="role-assign__help">
        {ROLE_HELP}
      </p>
      {check.error ? (
        <p className="role-assign__error" role="alert">
          {check.error}
        </p>
      ) : (
        check.warnings.map((w) => (
          <p key={w} className="role-assign__warning" role="status">
            {w}
          </p>
        ))
      )}
    </>
  );
}
