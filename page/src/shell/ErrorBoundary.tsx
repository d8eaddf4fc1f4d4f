import { TriangleAlert } from 'lucide-react';
import { Component, type ErrorInfo, type ReactNode } from 'react';
import { Button } from '../components/Button';
import { CopyButton } from '../components/CopyButton';

interface Props {
  title?: string;
  children: ReactNode;
}

interface State {
  error: Error | null;
  componentStack: string | null;
}

export function errorDetailsText(error: Error | null, componentStack: string | null): string {
  return `Error: ${error?.message || 'Unknown error'}\n\nStack:\n${error?.stack || 'No stack'}\n\nComponent Stack:\n${componentStack || 'None'}`;
}

/** Contains a rendering error of one view; header, sidebar and status bar stay usable. */
export class ErrorBoundary extends Component<Props, State> {
  state: State = { error: null, componentStack: null };

  static getDerivedStateFromError(error: Error): Partial<State> {
    return { error };
  }

  componentDidCatch(error: Error, info: ErrorInfo): void {
    console.error('ErrorBoundary caught an error:', error, info.componentStack);
    this.setState({ componentStack: info.componentStack ?? null });
  }

  render() {
    const { error, componentStack } = this.state;
    if (!error) return this.props.children;
    return (
      <div className="mq-error-card" role="alert">
        <TriangleAlert size={28} className="mq-error-card__icon" aria-hidden="true" />
        <h2 className="mq-error-card__title">{this.props.title ?? 'Something went wrong in this view'}</h2>
        <p>An unexpected error occurred while rendering this component.</p>
        <pre className="mq-error-card__message">{error.message}</pre>
        <div className="mq-error-card__actions">
          <Button variant="primary" onClick={() => this.setState({ error: null, componentStack: null })}>
            Try Again
          </Button>
          <CopyButton value={errorDetailsText(error, componentStack)} label="Copy Error Details" copiedLabel="Copied Error Details!" />
        </div>
      </div>
    );
  }
}
