const root = document.getElementById('splash-root');
if (root) {
  const column = document.createElement('div');
  column.className = 'splash';
  column.setAttribute('role', 'status');
  column.setAttribute('aria-label', 'Yükleniyor');
  const mark = document.createElement('img');
  mark.src = '/assets/wordmark.svg';
  mark.alt = 'Dravik';
  mark.width = 180;
  const spinner = document.createElement('div');
  spinner.className = 'spinner';
  spinner.setAttribute('aria-hidden', 'true');
  const hint = document.createElement('p');
  hint.className = 'muted small';
  hint.textContent = 'Başlatılıyor…';
  column.append(mark, spinner, hint);
  root.append(column);
}
