// Measuring how the page looks: element boxes, where a piece of text lands, colour contrast.

// The border boxes of the first elements matching `selectors`, in viewport pixels.
export function boxesOf(page, selectors) {
  return page.evaluate(
    (list) =>
      list.map((selector) => {
        const { left, right, top, bottom, width, height } = document.querySelector(selector).getBoundingClientRect();
        return { left, right, top, bottom, width, height };
      }),
    selectors,
  );
}

// The box of `part`, a piece of the text inside `selector` that sits in one text node.
export function textBoxOf(page, selector, part) {
  return page.evaluate(
    ([s, p]) => {
      const walker = document.createTreeWalker(document.querySelector(s), NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        const at = node.data.indexOf(p);
        if (at < 0) continue;
        const range = document.createRange();
        range.setStart(node, at);
        range.setEnd(node, at + p.length);
        const { left, right, top, bottom } = range.getBoundingClientRect();
        return { left, right, top, bottom };
      }
      return null;
    },
    [selector, part],
  );
}

function channels(cssColour) {
  const match = /^rgba?\(([\d.]+),\s*([\d.]+),\s*([\d.]+)(?:,\s*([\d.]+))?\)$/.exec(cssColour);
  if (!match) throw new Error(`not an sRGB colour: ${cssColour}`);
  return { rgb: match.slice(1, 4).map(Number), alpha: match[4] === undefined ? 1 : Number(match[4]) };
}

// Relative luminance of an sRGB colour, as the accessibility guidelines define it.
function luminance(rgb) {
  const [r, g, b] = rgb.map((value) => {
    const c = value / 255;
    return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

// The contrast ratio of a (possibly translucent) computed colour over an opaque background.
export function contrastRatio(foreground, background) {
  const under = channels(background);
  if (under.alpha !== 1) throw new Error(`background is not opaque: ${background}`);
  const over = channels(foreground);
  const seen = over.rgb.map((c, i) => c * over.alpha + under.rgb[i] * (1 - over.alpha));
  const [lighter, darker] = [luminance(seen), luminance(under.rgb)].sort((a, b) => b - a);
  return (lighter + 0.05) / (darker + 0.05);
}
