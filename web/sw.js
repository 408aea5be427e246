// Keeps the page working offline after one visit. Every request goes to the network first
// and its answer replaces the kept copy, so a visit while online always gets the newest page
// and module; the kept copies answer only when the network does not.
const Cache = 'tovrik';
const PageFiles = [
  './', 'index.html', 'tovrik.js', 'tovrik.css', 'file_notice.js', 'convert_worker.js',
  'zip_worker.js', 'tovrik.wasm', 'tovrik.ico', 'tovrik.svg', 'tovrik.png',
  'tovrik.webmanifest',
];

self.addEventListener('install', (event) => {
  event.waitUntil((async () => {
    const cache = await caches.open(Cache);
    await cache.addAll(PageFiles.map((file) => new Request(file, { cache: 'no-cache' })));
    await self.skipWaiting();
  })());
});

self.addEventListener('activate', (event) => {
  event.waitUntil(self.clients.claim());
});

async function answer(request) {
  const cache = await caches.open(Cache);
  try {
    const response = await fetch(request, { cache: 'no-cache' });
    if (response.ok) {
      await cache.put(request, response.clone());
    }
    return response;
  } catch (failure) {
    const kept = await cache.match(request, { ignoreSearch: true });
    if (kept) {
      return kept;
    }
    throw failure;
  }
}

self.addEventListener('fetch', (event) => {
  const { request } = event;
  if (request.method === 'GET' && new URL(request.url).origin === self.location.origin) {
    event.respondWith(answer(request));
  }
});
