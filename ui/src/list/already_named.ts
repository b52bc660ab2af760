// The MP3s already named right ("Keeps name": results of this program found again in a later drop) are
// gathered under one line above the list instead of filling it: "12 MP3s already named: show", which
// lists them with the others, and "hide" gathers them again.

import { $ } from "../shell/dom";
import { plural } from "../shell/words";
import type { FileList } from "./list";

export class AlreadyNamedLine {
    private readonly line = $("named");
    private readonly text = $("named-text");
    private readonly toggle = $("named-toggle") as HTMLButtonElement;

    constructor(
        private readonly list: FileList,
        refresh: () => void,
    ) {
        this.toggle.addEventListener("click", () => {
            list.show_named(!list.showing_named);
            refresh();
        });
    }

    render(): void {
        const count = this.list.named_count;
        this.line.hidden = count === 0 || this.list.showing_failed;
        if (this.line.hidden) return;
        const text = `${plural(count, "MP3", "MP3s")} already named:`;
        if (this.text.textContent !== text) this.text.textContent = text;
        const shown = this.list.showing_named;
        this.toggle.textContent = shown ? "hide" : "show";
        this.toggle.setAttribute("aria-expanded", String(shown));
    }
}
