import { Button, Row, Section } from "../../../kit";
import { useAppStore } from "../../../store/appStore";
import { useSignOut } from "./session";
import { sessionLines } from "./texts";

export function AccessSection() {
  const { email, expiresAt } = useAppStore((s) => s.authState);
  const { signingOut, signOut } = useSignOut();
  const lines = sessionLines(email, expiresAt);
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
        <Button variant="secondary" disabled={signingOut} onClick={signOut}>
          {signingOut ? "Signing out..." : "Sign out"}
        </Button>
      </Row>
    </Section>
  );
}
