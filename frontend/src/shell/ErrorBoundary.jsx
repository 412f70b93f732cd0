// A rendering failure anywhere in the shell replaces the page with the fallback.
import { Component } from 'react';
import { forceShowWindow } from '../bridge/errorReport.js';
import { openLogFolder } from '../bridge/commands.js';

export class ErrorBoundary extends Component {
  constructor(props) {
    super(props);
    this.state = { failed: false };
  }
  static getDerivedStateFromError() {
    return { failed: true };
  }
  componentDidCatch(error, info) {
    console.error('[ErrorBoundary]', error, info?.componentStack ?? '');
    forceShowWindow();
  }
  render() {
    if (!this.state.failed) return this.props.children;
    return (
      <div className="error-fallback" role="alert">
        <h1>Bir şeyler ters gitti</h1>
        <p>
          Uygulamada beklenmeyen bir hata oluştu. Pencereyi kapatıp yeniden açmayı deneyin. Belgeleriniz bu makinede güvende kalır.
        </p>
        <button type="button" className="dialog__btn" onClick={() => openLogFolder()}>
          Günlük Klasörünü Aç
        </button>
      </div>
    );
  }
}
