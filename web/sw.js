// Keeps the page working offline after one visit, one version at a time. The build writes the
// list below: each of the page's files with its SHA-256, and the version that the list names.
// A version is kept whole or not at all: installing fetches every file and keeps the version
// only when each answer is a good one from this origin with the listed bytes, so a login page
// or a release half published never replaces a kept file. A page keeps the version it was
// opened with, since it fetches its workers later, when a batch starts; a page opened after a
// new version was kept gets that one.
const Release = @RELEASE@;
const Current = `tovrik-${Release.version}`;
// Which version each page was opened with: a response holding the version's cache name for
// each page's client id.
const Pages = 'tovrik-pages';

async function sha256(bytes) {
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
  return [...digest].map((byte) => byte.toString(16).padStart(2, '0')).join('');
}

async function fetchListed(cache, file) {
  const response = await fetch(file, { cache: 'no-cache' });
  const good = response.ok && response.type === 'basic' && !response.redirected &&
    await sha256(await response.clone().arrayBuffer()) === Release.files[file];
  if (!good) {
    throw new Error(`${file} is not the one of version ${Release.version}`);
  }
  await cache.put(file, response);
}

self.addEventListener('install', (event) => {
  event.waitUntil((async () => {
    const cache = await caches.open(Current);
    try {
      await Promise.all(Object.keys(Release.files).map((file) => fetchListed(cache, file)));
    } catch (failure) {
      await caches.delete(Current);
      throw failure;
    }
    await self.skipWaiting();
  })());
});

// The versions no open page was opened with, and what is remembered of closed pages, go.
async function forgetClosedPages() {
  const open = new Set((await self.clients.matchAll({ includeUncontrolled: true, type: 'all' })).map(({ id }) => id));
  const pages = await caches.open(Pages);
  const used = new Set([Current, Pages]);
  for (const key of await pages.keys()) {
    if (open.has(new URL(key.url).searchParams.get('client'))) {
      used.add(await (await pages.match(key)).text());
    } else {
      await pages.delete(key);
    }
  }
  for (const name of await caches.keys()) {
    if (!used.has(name)) {
      await caches.delete(name);
    }
  }
}

self.addEventListener('activate', (event) => {
  event.waitUntil((async () => {
    await forgetClosedPages();
    await self.clients.claim();
  })());
});

const pageKey = (clientId) => `page?client=${encodeURIComponent(clientId)}`;

async function versionOf(clientId) {
  const kept = clientId && await caches.match(pageKey(clientId), { cacheName: Pages });
  return kept ? kept.text() : Current;
}

async function remember(clientId, version) {
  if (clientId) {
    await (await caches.open(Pages)).put(pageKey(clientId), new Response(version));
  }
}

// The page's file that request asks for (index.html for the page's own address), or null.
function listedFile(request) {
  const url = new URL(request.url);
  const scope = new URL(self.registration.scope);
  if (request.method !== 'GET' || url.origin !== scope.origin || !url.pathname.startsWith(scope.pathname)) {
    return null;
  }
  const path = url.pathname.slice(scope.pathname.length);
  return request.mode === 'navigate' && path === '' ? 'index.html' : path;
}

// A page gets the newest version kept; its workers, and what they load, get the page's.
async function answer(event, file) {
  const version = event.request.mode === 'navigate' ? Current : await versionOf(event.clientId);
  event.waitUntil(remember(event.resultingClientId, version));
  return await caches.match(file, { cacheName: version }) ?? fetch(event.request);
}

self.addEventListener('fetch', (event) => {
  const file = listedFile(event.request);
  if (file !== null) {
    event.respondWith(answer(event, file));
  }
});
