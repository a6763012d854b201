// What the browser checks measure of the page's layout: where an element is drawn, whether a
// click reaches it there, whether toasts lie over a dialog, and what of a text is in sight.

/** The box of an element as the page draws it, in tenths of a pixel: "left,top,width,height". */
export const boxOf = (locator) =>
  locator.evaluate((el) => {
    const r = el.getBoundingClientRect();
    return [r.left, r.top, r.width, r.height].map((v) => Math.round(v * 10) / 10).join(',');
  });

/** 'ok', or what a click at the centre of `box` (from `boxOf`) reaches instead of `locator`. */
export const reachesAt = (locator, box) =>
  locator.evaluate((el, box) => {
    const [left, top, width, height] = box.split(',').map(Number);
    const hit = document.elementFromPoint(left + width / 2, top + height / 2);
    return el.contains(hit) ? 'ok' : `the click lands on ${hit?.className || hit?.tagName}`;
  }, box);

/** 'ok', or why the element cannot be clicked where it is drawn (its middle and both ends). */
export const reachability = (locator) =>
  locator.evaluate((el) => {
    const r = el.getBoundingClientRect();
    if (r.width < 16 || r.height < 16 || r.left < 0 || r.right > window.innerWidth) return 'outside the window';
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    if (!el.contains(hit)) return `covered by ${hit?.className}`;
    for (const x of [r.left + 2, r.right - 2]) {
      const edge = document.elementFromPoint(x, r.top + r.height / 2);
      if (!el.contains(edge)) return `an end covered by ${edge?.className}`;
    }
    return 'ok';
  });

/**
 * Why a dialog is not clear of the toasts: a toast over any of its controls, or over its box at
 * all, or the dialog out of the window; '' when it is clear.
 */
export const toastsOverDialog = (page) =>
  page.evaluate(() => {
    const out = [];
    const overlap = (a, b) => Math.min(a.right, b.right) > Math.max(a.left, b.left) && Math.min(a.bottom, b.bottom) > Math.max(a.top, b.top);
    // What shows of each toast: the stack clips what it cannot hold.
    const stack = document.querySelector('.toast-stack').getBoundingClientRect();
    const toasts = [...document.querySelectorAll('.toast')].map((t) => {
      const r = t.getBoundingClientRect();
      return { left: Math.max(r.left, stack.left), right: Math.min(r.right, stack.right), top: Math.max(r.top, stack.top), bottom: Math.min(r.bottom, stack.bottom) };
    });
    for (const dialog of document.querySelectorAll('[role="dialog"]')) {
      const d = dialog.getBoundingClientRect();
      if (d.top < 0 || d.bottom > innerHeight || d.left < 0 || d.right > innerWidth) out.push('the dialog leaves the window');
      for (const t of toasts) if (overlap(d, t)) out.push('a toast lies over the dialog');
      for (const el of dialog.querySelectorAll('button, input, a, select, textarea')) {
        const r = el.getBoundingClientRect();
        if (r.width === 0 || r.height === 0) continue;
        for (const t of toasts)
          if (overlap(r, t)) out.push(`a toast covers ${el.getAttribute('aria-label') || el.textContent.trim() || el.className}`);
      }
    }
    return out.join('; ');
  });

/**
 * What of each toast the player cannot see: a toast drawn partly outside the window or outside a
 * box that clips it (sliced), and a first line that is not in sight at its place (out of the
 * window, clipped, or under something else). [] when every toast shows whole from its first line.
 */
export const toastsUnread = (page) =>
  page.evaluate(() => {
    const out = [];
    const inside = (a, b) => a.left >= b.left - 0.5 && a.right <= b.right + 0.5 && a.top >= b.top - 0.5 && a.bottom <= b.bottom + 0.5;
    const windowBox = { left: 0, top: 0, right: innerWidth, bottom: innerHeight };
    // The boxes that clip what `el` draws: itself when it scrolls, and every ancestor that does.
    const clipsOf = (el) => {
      const list = [];
      for (let up = el; up && up !== document.body; up = up.parentElement) if (getComputedStyle(up).overflow !== 'visible') list.push(up);
      return list;
    };
    for (const toast of document.querySelectorAll('.toast')) {
      const text = toast.querySelector('.toast-text');
      const name = text.textContent.slice(0, 12);
      const r = toast.getBoundingClientRect();
      if (!inside(r, windowBox) || clipsOf(toast.parentElement).some((box) => !inside(r, box.getBoundingClientRect())))
        out.push(`「${name}」 is sliced`);
      // Its first character where it is drawn: in the window, inside every box that clips it, and
      // the topmost thing there.
      const range = document.createRange();
      range.setStart(text.firstChild, 0);
      range.setEnd(text.firstChild, 1);
      const c = range.getBoundingClientRect();
      const seen =
        inside(c, windowBox) &&
        clipsOf(text).every((box) => inside(c, box.getBoundingClientRect())) &&
        text.contains(document.elementFromPoint(c.left + c.width / 2, c.top + c.height / 2));
      if (!seen) out.push(`「${name}」 has its first line out of sight`);
    }
    return out;
  });
