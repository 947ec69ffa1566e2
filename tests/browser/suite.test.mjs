// Every browser suite in one process, so that they share one Chromium
// (site.mjs's sharedBrowser); each suite still starts its own panel.
import './panel.test.mjs';
import './panel-use.test.mjs';
import './access.test.mjs';
