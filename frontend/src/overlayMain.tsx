import { createRoot } from "react-dom/client";
import "./index.css";
import { installPageBehaviour } from "./bridge";
import { OverlayRoot } from "./root/OverlayRoot";

installPageBehaviour();
createRoot(document.getElementById("root")!).render(<OverlayRoot />);
