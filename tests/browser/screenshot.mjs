// node screenshot.mjs URL FILE: the page at URL in headless Chromium, once
// every screen is shown, as a PNG.
import { launchChromium, screensShown } from './site.mjs';

const [url, file] = process.argv.slice(2);
if (!url || !file) {
  console.error('usage: node screenshot.mjs URL FILE');
  process.exit(2);
}
const browser = await launchChromium();
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 1000 } });
  await page.goto(url);
  await screensShown(page);
  await page.screenshot({ path: file, fullPage: true });
} finally {
  await browser.close();
}
