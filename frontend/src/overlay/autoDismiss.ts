import type { OverlayStatus } from "../store/types";

export const doneDismissMs = 1200;
export const errorDismissMs = 2000;
export const fadeMs = 200;

export interface AutoDismissDeps {
  setFading: (fading: boolean) => void;
  setIdle: () => void;
}

/**
 * The automatic return to idle: a finished dictation (with auto-dismiss on) or an error arms a
 * timer; when it fires the pill fades for 200 ms and then goes idle, unless the status changed
 * during the fade, in which case the new status stands.
 */
export class AutoDismiss {
  private status: OverlayStatus | null = null;
  private autoDismiss: boolean | null = null;
  private armed: ReturnType<typeof setTimeout> | null = null;
  private fade: ReturnType<typeof setTimeout> | null = null;
  private changedDuringFade = false;

  constructor(private readonly deps: AutoDismissDeps) {}

  update(status: OverlayStatus, autoDismiss: boolean): void {
    if (status === this.status && autoDismiss === this.autoDismiss) return;
    if (status !== this.status && this.fade !== null) this.changedDuringFade = true;
    this.status = status;
    this.autoDismiss = autoDismiss;
    this.disarm();
    const delay = status === "error" ? errorDismissMs : status === "done" && autoDismiss ? doneDismissMs : null;
    if (delay !== null) this.armed = setTimeout(() => this.startFade(), delay);
  }

  dispose(): void {
    this.disarm();
    if (this.fade !== null) clearTimeout(this.fade);
    this.fade = null;
  }

  private disarm() {
    if (this.armed !== null) clearTimeout(this.armed);
    this.armed = null;
  }

  private startFade() {
    this.armed = null;
    this.changedDuringFade = false;
    this.deps.setFading(true);
    if (this.fade !== null) clearTimeout(this.fade);
    this.fade = setTimeout(() => {
      this.fade = null;
      if (!this.changedDuringFade) this.deps.setIdle();
      this.deps.setFading(false);
    }, fadeMs);
  }
}
