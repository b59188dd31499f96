import { useState } from "react";
import { createCommandClient } from "../../../commands/client";
import { Button, Row, Section } from "../../../kit";
import { appStore, useAppStore } from "../../../store/appStore";
import { sessionLines } from "./texts";

export function AccessSection() {
  const { email, expiresAt } = useAppStore((s) => s.authState);
  const [signingOut, setSigningOut] = useState(false);
  const lines = sessionLines(email, expiresAt);
  const signOut = async () => {
    setSigningOut(true);
    try {
      appStore.getState().setAuthState(await createCommandClient().logoutAuth());
    } catch {
      // Stays signed in; nothing else changes.
    }
    setSigningOut(false);
  };
  return (
    <Section title="Access" delay={80}>
      <Row
        title="Desktop session"
        description={
          <>
            {lines.account}
            <div className="text-[10px] text-bransel-stone-400">{lines.expiry}</div>
          </>
        }
      >
        <Button variant="secondary" disabled={signingOut} onClick={() => void signOut()}>
          {signingOut ? "Signing out..." : "Sign out"}
        </Button>
      </Row>
    </Section>
  );
}
