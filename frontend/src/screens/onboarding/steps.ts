import type { PermissionKind } from "../platform";

export type OnboardingStep = "welcome" | "hotkey" | "permissions" | "models" | "privacy";

/** The wizard's steps: the permissions step exists where there is a permission to ask. */
export function onboardingSteps(permission: PermissionKind): OnboardingStep[] {
  return permission === "none"
    ? ["welcome", "hotkey", "models", "privacy"]
    : ["welcome", "hotkey", "permissions", "models", "privacy"];
}

export type DotLook = "current" | "done" | "ahead";

export function stepDots(count: number, current: number): DotLook[] {
  return Array.from({ length: count }, (_, i) => (i === current ? "current" : i < current ? "done" : "ahead"));
}
