// The page's one tooltip, in place of the browser's: a pointer resting on a row's names shows them in
// full, and on a control with data-tip shows its hint. It is placed above its element or below it, but
// never over the bottom bar, so it cannot cover Start, Stop or the output choice: a control of the bar
// shows its hint above the bar; a row that will clip shows why also when it takes the keyboard's focus. A
// visual aid only: the full names are in the document as text, and the hints are also the controls' and
// rows' descriptions.

import type { FileList } from "../list/list";
import { $ } from "./dom";

const DELAY_MS = 450;
const GAP = 6;

export class Tip {
    private readonly el = $("tip");
    private readonly footer = document.querySelector(".bottom") as HTMLElement;
    private timer = 0;
    private anchor: Element | null = null;

    constructor(private readonly list: FileList) {
        document.addEventListener("mouseover", (e) => this.over(e.target as Element));
        document.addEventListener("mouseout", (e) => {
            if (this.anchor && !this.anchor.contains(e.relatedTarget as Node | null)) this.hide();
        });
        for (const type of ["mousedown", "keydown", "wheel"]) document.addEventListener(type, () => this.hide(), true);
        list.ul.addEventListener("scroll", () => this.hide());
        // A row that will clip explains why when the keyboard brings the focus to it, as under the pointer.
        list.ul.addEventListener("focusin", (e) => {
            const mark = (e.target as Element).closest("li.row")?.querySelector(".clip:not([hidden])");
            if (!mark) return;
            this.hide();
            this.anchor = mark;
            const text = mark.getAttribute("data-tip") ?? "";
            this.timer = window.setTimeout(() => this.show(mark, text), DELAY_MS);
        });
        list.ul.addEventListener("focusout", () => this.hide());
    }

    // The text for an element under the pointer, and the element it belongs to.
    private text_for(target: Element): [Element, string] | null {
        const hinted = target.closest("[data-tip]");
        if (hinted) return [hinted, hinted.getAttribute("data-tip") ?? ""];
        const name = target.closest(".from, .from-first, .new");
        const row = name && this.list.row_of(name);
        if (!name || !row) return null;
        if (name.classList.contains("new")) return [name, row.new_name];
        const { name: base, path } = row.entry;
        return [name, path && path !== base ? `${base}\n${path}` : base];
    }

    private over(target: Element): void {
        const found = this.text_for(target);
        if (!found) return;
        const [anchor, text] = found;
        if (anchor === this.anchor) return;
        this.hide();
        if (!text) return;
        this.anchor = anchor;
        this.timer = window.setTimeout(() => this.show(anchor, text), DELAY_MS);
    }

    private show(anchor: Element, text: string): void {
        const tip = this.el;
        tip.textContent = text;
        tip.style.left = "0px";
        tip.style.top = "0px";
        tip.hidden = false;
        const a = anchor.getBoundingClientRect();
        const t = tip.getBoundingClientRect();
        const floor = Math.min(window.innerHeight, this.footer.getBoundingClientRect().top);
        const below = a.bottom + GAP;
        const in_footer = this.footer.contains(anchor);
        // A bar's control stands above the bar; one in the bar's panel of choices, above that panel.
        const panel = anchor.closest(".tags");
        const roof = panel ? Math.min(floor, panel.getBoundingClientRect().top) : floor;
        let top = in_footer ? roof - GAP - t.height : below + t.height <= floor ? below : a.top - GAP - t.height;
        top = Math.max(GAP, top);
        const left = Math.max(GAP, Math.min(a.left, window.innerWidth - t.width - GAP));
        tip.style.left = `${left}px`;
        tip.style.top = `${top}px`;
    }

    hide(): void {
        clearTimeout(this.timer);
        this.anchor = null;
        this.el.hidden = true;
    }
}
