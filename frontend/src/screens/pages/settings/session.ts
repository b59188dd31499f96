import { useState } from "react";
import { createCommandClient, type CommandClient } from "../../../commands/client";
import { appStore, type AppStore } from "../../../store/appStore";

/** Signs out and stores the signed-out state; a failure leaves the session as it was. */
export async function signOut(store: AppStore, client: Pick<CommandClient, "logoutAuth">): Promise<void> {
  try {
    store.getState().setAuthState(await client.logoutAuth());
  } catch {
    // Stays signed in; nothing else changes.
  }
}

export function useSignOut() {
  const [signingOut, setSigningOut] = useState(false);
  return {
    signingOut,
    signOut: () => {
      setSigningOut(true);
      void signOut(appStore, createCommandClient()).then(() => setSigningOut(false));
    },
  };
}
