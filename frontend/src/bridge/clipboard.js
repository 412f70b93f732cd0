// Copying a text to the clipboard, with the hidden text area as the fallback.

function copyWithTextArea(text) {
  const area = document.createElement('textarea');
  area.value = text;
  area.setAttribute('readonly', '');
  area.style.position = 'fixed';
  area.style.top = '-1000px';
  area.style.opacity = '0';
  document.body.appendChild(area);
  try {
    area.select();
    return document.execCommand('copy') === true;
  } finally {
    area.remove();
  }
}

export async function copyText(text) {
  try {
    if (navigator.clipboard && typeof navigator.clipboard.writeText === 'function') {
      await navigator.clipboard.writeText(text);
      return true;
    }
  } catch {
    /* falls back to the text area */
  }
  try {
    return copyWithTextArea(text);
  } catch {
    return false;
  }
}
