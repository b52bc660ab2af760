// The page's entry. window.App is defined at once, so the program can call it as soon as the page has
// run. The stand-in for the program (host/fakehost.ts: for tests, and for trying the page in a browser) is
// built only into the stand-in's page, dist/fakehost/index.html (vite build --mode fakehost), where
// ?fakehost in the address installs it; the page the program loads holds none of its code.
import "./style.css";
import { Controller } from "./shell/app";
import { install as install_fake_host } from "./host/fakehost";

const controller = new Controller();
window.App = controller.api;

const params = new URLSearchParams(location.search);
if (import.meta.env.MODE === "fakehost" && params.has("fakehost")) install_fake_host(params);
