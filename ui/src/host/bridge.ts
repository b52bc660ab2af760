// The way to the program. The window defines window.velmora before the page's scripts run and also
// dispatches "velmora-ready" on window once the bridge is ready; either one is enough.

import type { Bridge } from "./types";

export const READY_EVENT = "velmora-ready";

export function connect(win: Window = window): Promise<Bridge> {
    if (win.velmora) return Promise.resolve(win.velmora);
    return new Promise((resolve) => {
        const ready = () => {
            if (!win.velmora) return; // not yet: a later event will say so again
            win.removeEventListener(READY_EVENT, ready);
            resolve(win.velmora);
        };
        win.addEventListener(READY_EVENT, ready);
    });
}

// A failure of any shape as an Error whose message is the failure's text.
export function as_error(reason: unknown): Error {
    if (reason instanceof Error) return reason;
    if (typeof reason === "string") return new Error(reason);
    if (reason && typeof reason === "object" && typeof (reason as { message?: unknown }).message === "string") {
        return new Error((reason as { message: string }).message);
    }
    return new Error(String(reason));
}

type Op = keyof Bridge;

// Calls one operation once the bridge is there. Rejects with an Error carrying the failure's message.
export function call<K extends Op>(
    bridge: Promise<Bridge>,
    op: K,
    ...args: Parameters<Bridge[K]>
): Promise<Awaited<ReturnType<Bridge[K]>>> {
    return bridge
        .then((b) => (b[op] as (...a: unknown[]) => unknown).apply(b, args))
        .then(
            (result) => result as Awaited<ReturnType<Bridge[K]>>,
            (reason) => {
                throw as_error(reason);
            },
        );
}
