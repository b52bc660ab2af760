// One press of a key is one press, however long the key is held. A held key repeats: the browser sends
// keydown after keydown (and WebKit a click on a focused button for each Enter), so a button that changes
// what sits under the focus (Start gives way to Stop) would be pressed again by the same key. This module
// knows which keys are down (from the page's own keydown and keyup; all of them up when the window loses
// the focus, which takes the keyups elsewhere), keeps the repeats of Enter and Space from the buttons it
// guards, and runs what must wait until every key is up.

export class Presses {
    private readonly down = new Set<string>(); // KeyboardEvent.code of the keys down now
    private readonly repeats = new WeakSet<Event>();
    private readonly guarded = new Set<Element>();
    private waiting: (() => void)[] = [];

    constructor(win: Window = window) {
        // Capture, on the window: before any of the page's own handlers, and before the default action.
        win.addEventListener(
            "keydown",
            (e) => {
                const again = e.repeat || (e.code !== "" && this.down.has(e.code));
                if (again) this.repeats.add(e);
                this.down.add(e.code);
                if (again && (e.key === "Enter" || e.key === " ") && this.guarded.has(e.target as Element)) e.preventDefault();
            },
            true,
        );
        win.addEventListener(
            "keyup",
            (e) => {
                this.down.delete(e.code);
                if (this.down.size === 0) this.released();
            },
            true,
        );
        win.addEventListener("blur", () => {
            this.down.clear();
            this.released();
        });
    }

    // A keydown of a key that was down already: the browser's repeat, or one it did not mark as such.
    is_repeat(e: KeyboardEvent): boolean {
        return e.repeat || this.repeats.has(e);
    }

    // Enter and Space held on `button` press it once.
    guard(button: Element): void {
        this.guarded.add(button);
    }

    // Runs `then` once no key is down: at once when none is.
    after_release(then: () => void): void {
        if (this.down.size === 0) then();
        else this.waiting.push(then);
    }

    private released(): void {
        const waiting = this.waiting;
        this.waiting = [];
        for (const then of waiting) then();
    }
}
