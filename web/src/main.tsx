import "./shell/page.css";
import { bootstrap } from "./shell/bootstrap";

void bootstrap();
