// The status XML as rows of a table: every element that holds text, by its
// path below the root.  The text is only ever set as text, never as markup.
export function statusRows(text) {
  const doc = new DOMParser().parseFromString(text.trim(), 'application/xml');
  if (doc.getElementsByTagName('parsererror').length > 0) throw new Error('the status is not well-formed XML');
  const rows = [];
  const walk = (element, prefix) => {
    const name = prefix ? `${prefix} / ${element.tagName}` : element.tagName;
    if (element.children.length === 0) rows.push({ name, value: element.textContent.trim() });
    else for (const child of element.children) walk(child, name);
  };
  const root = doc.documentElement;
  if (root.children.length === 0) rows.push({ name: root.tagName, value: root.textContent.trim() });
  else for (const child of root.children) walk(child, '');
  return rows;
}

// The log reply is HTML; its text is what a person reads.  DOMParser makes
// an inert document: nothing in it runs or loads.  A file the application
// named that the server cannot give is reported by the name the user asked
// for (asked), not by the server's path to it.
const NO_SUCH_FILE = /^\s*ERROR: No such file: '.*'\s*$/s;
export function logText(html, asked = '') {
  const end = html.endsWith('\x03') ? html.slice(0, -1) : html;
  const text = new DOMParser().parseFromString(end, 'text/html').body.textContent;
  if (NO_SUCH_FILE.test(text)) return asked ? `ERROR: No such file: '${asked}'\n` : 'ERROR: No such file\n';
  return text;
}
