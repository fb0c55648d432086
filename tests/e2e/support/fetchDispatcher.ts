// Every fetch of the tests goes through this undici's connection pool rather than the one bundled
// with Node: the bundled HTTP/1 parser throws an uncatchable assertion when a connection ends while
// a response body is still paused for its reader (nodejs/undici#5360), which a program answering a
// long eval and closing the connection at once can cause in any test file.
import { Agent, setGlobalDispatcher } from "undici";

setGlobalDispatcher(new Agent());
