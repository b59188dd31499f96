import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./index.css";
import { bridge } from "./bridge";

function Root() {
  const label = bridge().windowLabel;
  return <div className="p-4 font-body text-bransel-stone-700">Bransel TTS {label ?? ""}</div>;
}

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <Root />
  </StrictMode>,
);
