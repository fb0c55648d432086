import "./shell/base.css";
import { bootstrap } from "./shell/bootstrap";

void bootstrap();
