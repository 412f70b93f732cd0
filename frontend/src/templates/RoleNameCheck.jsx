// The help, error and warnings under a role-name field: the template editor's places and the persons view
// show the same check with the same texts, since a person's role name lands in every signature of a place
// linked to it.
import { ROLE_BAD_CHAR, ROLE_ID_WARNING, ROLE_TITLE_WARNING, ROLE_TOO_LONG, checkRoleName } from './logic.js';

export const ROLE_HELP =
  'Bu metin imzalı belgeye yazılır ve belgeyi açan herkes görebilir. Kişi adı, T.C. kimlik numarası veya telefon yazmayın. Yalnız Türkçe ve İngilizce harfler, rakamlar ve temel noktalama işaretleri kullanılabilir. Bu metin, imzalayan kişinin kendi beyanı olarak imzalı belgeye yazılır. Dravik bu bilgiyi doğrulamaz; rol adı tek başına yetki, unvan veya temsil kanıtı değildir.';

// The tallest the lines under the field can be, laid out unseen in the same place (drawn from attributes, so no
// search of the page finds the texts twice): a form that keeps this room does not move while the user types (a
// warning comes and goes with single characters).
function ReservedRoom() {
  return (
    <div className="role-check__room" aria-hidden="true">
      <div>
        <p data-room={ROLE_ID_WARNING} />
        <p data-room={ROLE_TITLE_WARNING} />
      </div>
      <p data-room={ROLE_BAD_CHAR} />
      <p data-room={ROLE_TOO_LONG} />
    </div>
  );
}

export function RoleNameCheck({ name, helpId, reserve = false }) {
  const check = checkRoleName(name);
  const lines = check.error ? (
    <p className="role-assign__error" role="alert">
      {check.error}
    </p>
  ) : (
    check.warnings.map((w) => (
      <p key={w} className="role-assign__warning" role="status">
        {w}
      </p>
    ))
  );
  return (
    <>
      <p id={helpId} className="role-assign__help">
        {ROLE_HELP}
      </p>
      {reserve ? (
        <div className="role-check">
          <ReservedRoom />
          <div className="role-check__lines">{lines}</div>
        </div>
      ) : (
        lines
      )}
    </>
  );
}
