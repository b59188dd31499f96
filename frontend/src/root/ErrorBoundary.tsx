import { Component, type ReactNode } from "react";
import { cx } from "../kit/classes";

export type Fallback = "overlay" | "settings";

interface Props {
  fallback: Fallback;
  children: ReactNode;
}

interface State {
  failed: boolean;
  message: string | null;
}

function messageOf(error: unknown): string | null {
  const message = error instanceof Error ? error.message : typeof error === "string" ? error : null;
  return message || null;
}

function OverlayErrorFallback({ message }: { message: string | null }) {
  return (
    <div className="flex h-full w-full items-center justify-center">
      <div
        className={cx(
          "flex h-12 items-center justify-center rounded-full border border-danger-line-soft/30",
          "bg-white/90 px-4 text-center text-sm text-bransel-error backdrop-blur-[24px]",
        )}
      >
        {message ?? "Something went wrong"}
      </div>
    </div>
  );
}

function AppErrorFallback({ message, onRetry }: { message: string | null; onRetry: () => void }) {
  return (
    <div className="flex h-full w-full flex-col items-center justify-center gap-4 bg-white p-8">
      <h1 className="text-lg font-semibold text-bransel-stone-900">Something went wrong</h1>
      {message && <p className="max-w-md text-center text-sm text-bransel-stone-500">{message}</p>}
      <button
        type="button"
        className="rounded-lg bg-bransel-amber-400 px-4 py-2 text-sm font-medium text-white hover:bg-bransel-amber-500"
        onClick={onRetry}
      >
        Try Again
      </button>
    </div>
  );
}

/** Draws a fallback instead of a screen whose drawing failed. */
export class ErrorBoundary extends Component<Props, State> {
  state: State = { failed: false, message: null };

  static getDerivedStateFromError(error: unknown): State {
    return { failed: true, message: messageOf(error) };
  }

  componentDidCatch(error: unknown): void {
    console.error(`ErrorBoundary [${this.props.fallback}]:`, error);
  }

  render() {
    if (!this.state.failed) return this.props.children;
    if (this.props.fallback === "overlay") return <OverlayErrorFallback message={this.state.message} />;
    return (
      <AppErrorFallback message={this.state.message} onRetry={() => this.setState({ failed: false, message: null })} />
    );
  }
}
