// The numeric keypad beside a PIN field: digits append, "Temizle" empties, "⌫" removes the last digit.
export function Keypad({ pin, disabled, onChange, keyClass = 'pin-modal__key', wideClass = '' }) {
  const wide = `${keyClass} ${wideClass}`.trim();
  return (
    <div className="pin-modal__keypad pin-modal__numpad" role="group" aria-label="Sayısal tuş takımı">
      {['1', '2', '3', '4', '5', '6', '7', '8', '9'].map((d) => (
        <button key={d} type="button" className={keyClass} disabled={disabled} onClick={() => onChange(pin + d)}>
          {d}
        </button>
      ))}
      <button type="button" className={wide} disabled={disabled || pin === ''} onClick={() => onChange('')}>
        Temizle
      </button>
      <button type="button" className={keyClass} disabled={disabled} onClick={() => onChange(pin + '0')}>
        0
      </button>
      <button type="button" className={keyClass} aria-label="Sil" disabled={disabled || pin === ''} onClick={() => onChange(pin.slice(0, -1))}>
        ⌫
      </button>
    </div>
  );
}
