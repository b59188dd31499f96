import { PendingScreen } from "./PendingScreen";

export function SignInScreen() {
  return <PendingScreen screen="SignInScreen" title="Sign in" />;
}
