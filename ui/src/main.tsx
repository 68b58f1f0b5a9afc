import { render } from "preact";
import { App } from "./App";
import "./style.css";

const mount = document.getElementById("app");
if (!mount) throw new Error("Could not find #app mount point in index.html");
render(<App />, mount);
