import { PendingScreen } from "./PendingScreen";

export function SignInScreen() {
  return <PendingScreen title="Sign in" />;
}
