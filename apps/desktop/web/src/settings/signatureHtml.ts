// Signature HTML becomes live markup in the settings page, which holds the command bridge. Before
// that, it is cleaned of everything that could run script or steer the page.
const REMOVED_ELEMENTS = 'script, iframe, object, embed, meta, base, link, form';

/** Parses the HTML inertly and returns the body's markup without active content. */
export function sanitizeSignatureHtml(html: string): string {
  const document = new DOMParser().parseFromString(html, 'text/html');
  for (const element of Array.from(document.querySelectorAll(REMOVED_ELEMENTS))) element.remove();
  for (const element of Array.from(document.body.querySelectorAll('*'))) {
    for (const attribute of Array.from(element.attributes)) {
      const name = attribute.name.toLowerCase();
      const value = attribute.value.trim().toLowerCase();
      // Browsers ignore control characters and white space inside a URL's scheme.
      const scheme = value.replace(/[\u0000-\u0020]+/g, '');
      if (name.startsWith('on') || scheme.startsWith('javascript:')) element.removeAttribute(attribute.name);
    }
  }
  return document.body.innerHTML;
}
