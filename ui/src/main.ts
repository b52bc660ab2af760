// The page's entry. window.App is defined at once, so the program can call it as soon as the page has
// run. With ?fakehost in the address a stand-in for the program answers (for tests, and for trying the
// page in a browser); without it the stand-in's code is never run.
import "./style.css";
import { Controller } from "./app";
import { install as install_fake_host } from "./fakehost";

const controller = new Controller();
window.App = controller.api;

const params = new URLSearchParams(location.search);
if (params.has("fakehost")) install_fake_host(params);
