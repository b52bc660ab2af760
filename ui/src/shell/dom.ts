// The page's fixed elements, looked up once by id. A missing one is a fault in index.html: say which.
export function $(id: string): HTMLElement {
    const e = document.getElementById(id);
    if (!e) throw new Error(`the page lacks #${id}`);
    return e;
}
