// A classic script, which runs where the page's module cannot: opened from the disk, the
// browser refuses to load the module and its worker, so the page says so and how to serve it.
'use strict';
if (location.protocol === 'file:') {
  const status = document.getElementById('status');
  status.textContent = 'This page must be served, not opened from the disk: browsers do not load ' +
    'its converter from a file:// address. Run scripts/web.sh in the project and open the address ' +
    'it prints, or put this folder on any static web host.';
  status.classList.add('notice');
}
