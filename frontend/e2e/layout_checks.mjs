// Layout measurements in the page shared by the browser tests.

/** Elements inside the selected ones whose content is wider than their box. */
export function overflowing(page, selector) {
  return page.evaluate((selector) => {
    const found = [];
    for (const root of document.querySelectorAll(selector)) {
      for (const node of [root, ...root.querySelectorAll('*')]) {
        if (node.clientWidth > 0 && node.scrollWidth > node.clientWidth) {
          found.push(`${node.className || node.tagName} in ${root.dataset.ch ?? root.id}: ${node.scrollWidth} > ${node.clientWidth}`);
        }
      }
    }
    return found;
  }, selector);
}

/** What is wrong with the header: content cut off, a control outside it or over another. */
export function headerProblems(page) {
  return page.evaluate(() => {
    const header = document.getElementById('header');
    const found = [];
    if (header.scrollWidth > header.clientWidth) found.push(`header ${header.scrollWidth} > ${header.clientWidth}`);
    const box = header.getBoundingClientRect();
    const controls = [...header.querySelectorAll('button')].filter((b) => b.getClientRects().length > 0);
    const rects = controls.map((b) => b.getBoundingClientRect());
    controls.forEach((b, i) => {
      const r = rects[i];
      if (r.left < box.left || r.right > box.right || r.top < box.top || r.bottom > box.bottom) found.push(`${b.id} leaves the header`);
      if (b.scrollWidth > b.clientWidth) found.push(`${b.id} cuts its caption`);
      rects.forEach((o, j) => {
        if (j > i && r.left < o.right && o.left < r.right && r.top < o.bottom && o.top < r.bottom) {
          found.push(`${b.id} overlaps ${controls[j].id}`);
        }
      });
    });
    return found;
  });
}
