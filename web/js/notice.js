// A short message line over the lower edge of the page, for failures the user should see (a
// preset that did not load, a wavetable that is gone). One line at a time; a new message
// replaces the old one. A click dismisses it.

const shownMs = 5000;
let element = null;
let timer = 0;

function noticeElement() {
    if (!element) {
        element = document.createElement("div");
        element.id = "page-notice";
        element.className = "page-notice";
        element.setAttribute("role", "alert");
        element.addEventListener("click", hideNotice);
        document.body.appendChild(element);
    }
    return element;
}

/** Shows `text` (plain text, never markup) for a few seconds. */
export function showNotice(text) {
    const line = noticeElement();
    line.textContent = text;
    line.classList.add("visible");
    clearTimeout(timer);
    timer = setTimeout(hideNotice, shownMs);
}

/** Hides the message line. */
export function hideNotice() {
    clearTimeout(timer);
    timer = 0;
    element?.classList.remove("visible");
}
