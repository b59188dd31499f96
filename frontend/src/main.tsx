import { createRoot } from "react-dom/client";
import "./index.css";
import { installPageBehaviour } from "./bridge";
import { AppRoot } from "./root/AppRoot";

installPageBehaviour();
createRoot(document.getElementById("root")!).render(<AppRoot />);
