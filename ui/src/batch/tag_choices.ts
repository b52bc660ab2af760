// What the MP3s carry and their level, behind one button on the output choice's title line, so that the
// bar keeps its height (and the list its rows) at every width: the button says how many of the choices are
// on (its tip names them), and opens them in a panel above the bar. The panel closes on Escape (the focus
// goes back to the button), on a click elsewhere, and when the focus leaves it and the button.

import { $ } from "../shell/dom";

const TIP_NONE = "What the MP3s carry besides artist and title, and their level: none of these is on";

export class TagChoices {
    private readonly button = $("mp3-choices") as HTMLButtonElement;
    private readonly count = $("mp3-on");
    private readonly panel = $("tags");

    constructor(private readonly boxes: readonly HTMLInputElement[]) {
        this.button.addEventListener("click", () => this.open(this.panel.hidden));
        this.panel.addEventListener("keydown", (e) => {
            if (e.key !== "Escape") return;
            // The page's own Escape (stop, cancel the reading) is not meant here.
            e.stopPropagation();
            e.preventDefault();
            this.open(false);
            this.button.focus();
        });
        this.button.addEventListener("keydown", (e) => {
            if (e.key !== "Escape" || this.panel.hidden) return;
            e.stopPropagation();
            e.preventDefault();
            this.open(false);
        });
        const leaves = (e: FocusEvent) => {
            const to = e.relatedTarget as Node | null;
            if (to && (this.panel.contains(to) || this.button.contains(to))) return;
            // Focus that goes nowhere (a click on the panel's own text) keeps it open.
            if (to) this.open(false);
        };
        this.panel.addEventListener("focusout", leaves);
        this.button.addEventListener("focusout", leaves);
        document.addEventListener("pointerdown", (e) => {
            const at = e.target as Node;
            if (!this.panel.hidden && !this.panel.contains(at) && !this.button.contains(at)) this.open(false);
        });
        for (const box of boxes) box.addEventListener("change", () => this.update());
        this.update();
    }

    // Shows or hides the panel.
    open(on: boolean): void {
        this.panel.hidden = !on;
        this.button.setAttribute("aria-expanded", String(on));
    }

    // The count of the choices on, after any change (also one made by the kept settings).
    update(): void {
        const on = this.boxes.filter((b) => b.checked);
        this.count.textContent = on.length ? `${on.length} on` : "";
        this.count.hidden = on.length === 0;
        this.button.dataset.tip = on.length
            ? `On: ${on.map((b) => (b.nextElementSibling as HTMLElement).textContent!.trim()).join("; ")}`
            : TIP_NONE;
    }
}
