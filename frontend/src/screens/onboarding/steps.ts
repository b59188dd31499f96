export type OnboardingStep = "welcome" | "hotkey" | "permissions" | "models" | "privacy";

/** The wizard's steps: the permissions step exists on macOS only. */
export function onboardingSteps(mac: boolean): OnboardingStep[] {
  return mac ? ["welcome", "hotkey", "permissions", "models", "privacy"] : ["welcome", "hotkey", "models", "privacy"];
}

export type DotLook = "current" | "done" | "ahead";

export function stepDots(count: number, current: number): DotLook[] {
  return Array.from({ length: count }, (_, i) => (i === current ? "current" : i < current ? "done" : "ahead"));
}
