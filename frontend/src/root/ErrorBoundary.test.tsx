import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import type { ReactElement } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { ErrorBoundary } from "./ErrorBoundary";

afterEach(cleanup);

function Broken({ fail }: { fail: { now: boolean } }): ReactElement {
  if (fail.now) throw new Error("screen exploded");
  return <p>screen drawn</p>;
}

describe("ErrorBoundary", () => {
  it("shows the failure, logs it, and draws the screen again on Try Again", () => {
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    const fail = { now: true };
    render(
      <ErrorBoundary fallback="settings">
        <Broken fail={fail} />
      </ErrorBoundary>,
    );
    expect(screen.getByText("Something went wrong")).toBeTruthy();
    expect(screen.getByText("screen exploded")).toBeTruthy();
    expect(logged.mock.calls.some((c) => c[0] === "ErrorBoundary [settings]:")).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Try Again" }));
    expect(screen.getByText("Something went wrong")).toBeTruthy();
    fail.now = false;
    fireEvent.click(screen.getByRole("button", { name: "Try Again" }));
    expect(screen.getByText("screen drawn")).toBeTruthy();
  });

  it("draws the overlay fallback with the message, or the general text without one", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    function Silent(): ReactElement {
      throw new Error("");
    }
    render(
      <ErrorBoundary fallback="overlay">
        <Silent />
      </ErrorBoundary>,
    );
    expect(screen.getByText("Something went wrong")).toBeTruthy();
    expect(screen.queryByRole("button")).toBeNull();
  });
});
