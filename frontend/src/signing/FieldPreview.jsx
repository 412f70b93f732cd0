// The live appearance inside an empty field, at the field's own size in points, with the chosen certificate.
import { useStore } from '../stores/store.js';
import { currentDoc, documents } from './documents.js';
import { boxSizePt } from './geometry.js';
import { FIELD_DELAY_MS, usePreview } from './preview.js';
import { selectedCert, token } from './token.js';

export function FieldPreview({ fraction, geom }) {
  const policy = useStore(documents, () => currentDoc().policy);
  const cert = useStore(token, selectedCert);
  const box = geom ? boxSizePt(fraction, geom) : null;
  const [{ png }] = usePreview(policy, box, cert, FIELD_DELAY_MS);
  if (!png) return null;
  return <img className="placement-field__preview" src={`data:image/png;base64,${png}`} alt="" draggable={false} />;
}
