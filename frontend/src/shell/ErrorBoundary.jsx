// A rendering failure anywhere in the shell replaces the page with the fallback.
import { Component } from 'react';
import { forceShowWindow } from '../bridge/errorReport.js';
import { openLogFolderFailure } from '../bridge/commands.js';

export class ErrorBoundary extends Component {
  constructor(props) {
    super(props);
    this.state = { failed: false, folderFailure: null };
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
        <button type="button" className="dialog__btn" onClick={() => openLogFolderFailure().then((folderFailure) => this.setState({ folderFailure }))}>
          Günlük Klasörünü Aç
        </button>
        {this.state.folderFailure ? <p className="error-fallback__failure">{this.state.folderFailure}</p> : null}
      </div>
    );
  }
}
