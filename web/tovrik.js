// tovrik in the browser. Every pick and drop is a batch: each of its files gets a row in the
// results list at once, and the batch waits its turn. A batch is converted in a worker of its
// own (convert_worker.js), which reads the files a window at a time and answers with Blobs
// made of slices of them, so the page holds no level and its main thread stays free. Nothing
// leaves the device.

const Layouts = [
  { name: 'External', type: saveType('External levs (*.lev)', '.lev') },
  { name: 'Internal', type: saveType('Internal levs (*.leb)', '.leb') },
];

function saveType(description, extension) {
  return { description, accept: { 'application/octet-stream': [extension] } };
}

const input = document.getElementById('level');
const dropZone = document.getElementById('drop-zone');
const status = document.getElementById('status');
const alert = document.getElementById('alert');
const working = document.getElementById('working');
const progress = document.getElementById('progress');
const cancel = document.getElementById('cancel');
const resultsArea = document.getElementById('results-area');
const results = document.getElementById('results');
const all = document.getElementById('all');
const downloadAll = document.getElementById('download-all');
const saveAll = document.getElementById('save-all');
const zipping = document.getElementById('zipping');
const zipProgress = document.getElementById('zip-progress');
const cancelZip = document.getElementById('cancel-zip');
const canPickSaveFile = 'showSaveFilePicker' in window;

let converter = null; // the compiled module, handed to each batch's worker
const waiting = []; // batches not started: { picked, files: [{ id, file, row }] }
let running = null; // { worker, files, total, finishedBytes, picked }
let nextId = 0;
const convertedLevels = new WeakMap(); // row → { blob, name, layout, file }
let zipUrl = null;
let zipper = null; // the worker making the zip of "Download all", while it runs

// Text with names in it: strings as they are, names (in { name }) isolated in <bdi>, so that
// a name's own direction never reorders the page's words around it.
function words(...pieces) {
  const fragment = document.createDocumentFragment();
  for (const piece of pieces) {
    if (typeof piece === 'string') {
      fragment.append(piece);
    } else {
      const isolated = document.createElement('bdi');
      isolated.textContent = piece.name;
      fragment.append(isolated);
    }
  }
  return fragment;
}

function say(...pieces) {
  status.replaceChildren(words(...pieces));
}

// A row of the results list in list, for a file or folder called name, or for something
// dropped that is neither.
function addRow(list, name, state) {
  const row = document.createElement('li');
  row.dataset.state = state;
  const title = document.createElement('span');
  title.className = 'name';
  title.append(words({ name }));
  const outcome = document.createElement('span');
  outcome.className = 'outcome';
  row.append(title, outcome);
  list.append(row);
  resultsArea.hidden = false;
  return row;
}

function setOutcome(row, state, ...pieces) {
  row.dataset.state = state;
  row.querySelector('.outcome').replaceChildren(words(...pieces));
}

function showFailure(row, error, diagnosis) {
  row.dataset.state = 'failed';
  const text = document.createElement('span');
  text.className = 'error';
  text.textContent = error;
  const where = document.createElement('span');
  where.className = 'diagnosis';
  where.textContent = diagnosis;
  row.querySelector('.outcome').replaceChildren(': ', text, where);
}

function showConverted(row, { before, records, name, layout, blob }, file) {
  setOutcome(row, 'converted', `: ${Layouts[before].name} level, ${records} ${records === 1 ? 'record' : 'records'} → `, { name });
  const actions = document.createElement('span');
  actions.className = 'actions';
  const link = document.createElement('a');
  link.className = 'download';
  link.href = URL.createObjectURL(blob);
  link.download = name;
  link.append(words('Download ', { name }));
  link.addEventListener('click', () => sourceReadable(row));
  actions.append(link);
  if (canPickSaveFile) {
    const saveAs = document.createElement('button');
    saveAs.type = 'button';
    saveAs.className = 'save-as';
    saveAs.textContent = 'Save as…';
    saveAs.addEventListener('click', () => saveWithPicker(row));
    actions.append(saveAs);
  }
  row.append(actions);
  convertedLevels.set(row, { blob, name, layout: Layouts[layout], file });
  showAll();
}

// A converted level is made of slices of its file, which the browser no longer reads once the
// file has changed, grown or gone since it was picked. Then the row says so in place of its
// link, and false is the answer.
async function sourceReadable(row) {
  const level = convertedLevels.get(row);
  if (!level) {
    return false; // found changed already
  }
  try {
    await level.file.slice(0, 1).arrayBuffer();
    return true;
  } catch (error) {
    showFileChanged(row, `${error.name}: ${error.message}`);
    return false;
  }
}

function showFileChanged(row, reason) {
  if (!convertedLevels.has(row)) {
    return;
  }
  const link = row.querySelector('a.download');
  URL.revokeObjectURL(link.href);
  link.closest('.actions').remove();
  convertedLevels.delete(row);
  showFailure(row, 'Error: read', `the file changed after it was converted; pick it again (${reason})`);
  showAll();
}

function convertedRows() {
  return [...results.querySelectorAll('li[data-state="converted"]')];
}

function showAll() {
  all.hidden = convertedRows().length < 2;
  saveAll.hidden = !('showDirectoryPicker' in window);
}

// A batch of files, each with its row: queued, and started when nothing else runs.
function enqueue(files) {
  if (files.length) {
    // The sizes are taken now: a file changed after it was picked then fails to read.
    const total = files.reduce((sum, { file }) => sum + file.size, 0);
    waiting.push({ picked: performance.now(), files, total });
    startNext();
  }
}

function startNext() {
  if (running || !converter) {
    return;
  }
  const batch = waiting.shift();
  if (!batch) {
    return;
  }
  const worker = new Worker('convert_worker.js');
  running = {
    ...batch,
    worker,
    finishedBytes: 0,
    finished: 0,
  };
  working.hidden = false;
  progress.value = 0;
  showTurn();
  worker.onmessage = ({ data }) => heard(data);
  worker.onerror = (event) => {
    event.preventDefault();
    endBatch((row) => showFailure(row, 'Error: browser', `the converter stopped (${event.message})`));
  };
  worker.postMessage({ module: converter, files: batch.files.map(({ id, file }) => ({ id, file })) });
}

function showTurn() {
  const { files, finished } = running;
  const current = files[finished];
  setOutcome(current.row, 'converting', ': converting…');
  say(`Converting ${finished + 1} of ${files.length}: `, { name: current.file.name }, '…');
}

function showProgress(doneInFile) {
  const { total, finishedBytes } = running;
  progress.value = total ? Math.min(1, (finishedBytes + doneInFile) / total) : 0;
}

function heard(data) {
  if (data.finished) {
    endBatch();
    return;
  }
  const current = running.files[running.finished];
  if (data.outcome === undefined) {
    showProgress(data.done);
    return;
  }
  const { outcome } = data;
  if (outcome.error) {
    showFailure(current.row, outcome.error, outcome.diagnosis);
  } else {
    showConverted(current.row, outcome, current.file);
    performance.measure('pick to link', { start: running.picked });
  }
  running.finished += 1;
  running.finishedBytes += current.file.size;
  showProgress(0);
  if (running.finished < running.files.length) {
    showTurn();
  }
}

// Ends the running batch and its worker, and with it the module's memory; rows not reached
// get unreached's outcome.
function endBatch(unreached) {
  const { worker, files, finished } = running;
  worker.terminate();
  for (const { row } of files.slice(finished)) {
    unreached(row);
  }
  running = null;
  if (waiting.length) {
    startNext();
    return;
  }
  working.hidden = true;
  const rows = [...results.querySelectorAll('li[data-state]')];
  const count = (state) => rows.filter((row) => row.dataset.state === state).length;
  const failed = count('failed');
  say(`${count('converted')} converted` + (failed ? `, ${failed} failed` : '') +
    (count('cancelled') ? `, ${count('cancelled')} cancelled` : '') + '. Choose more levels, or drop them.');
}

cancel.addEventListener('click', () => {
  if (!running) {
    return;
  }
  for (const batch of waiting.splice(0)) {
    running.files.push(...batch.files);
  }
  endBatch((row) => setOutcome(row, 'cancelled', ': cancelled'));
  input.focus();
});

// Files picked or dropped, each with a new row in list.
function filesWithRows(list, files) {
  return files.map((file) => {
    const row = addRow(list, file.name, 'waiting');
    row.classList.add('level');
    return { id: nextId++, file, row };
  });
}

// The entries of a dropped folder, its files converted under its row, its folders within.
async function folderFiles(list, folder) {
  const row = addRow(list, folder.name, 'folder');
  const inner = document.createElement('ol');
  row.append(inner);
  const reader = folder.createReader();
  const entries = [];
  for (;;) {
    const some = await new Promise((done, failed) => reader.readEntries(done, failed)).catch((error) => {
      showFailure(row, 'Error: read', `the folder cannot be read (${error.name}: ${error.message})`);
      return [];
    });
    if (!some.length) {
      break;
    }
    entries.push(...some);
  }
  entries.sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
  const files = [];
  for (const entry of entries) {
    files.push(...await entryFiles(inner, entry, null));
  }
  if (!entries.length) {
    setOutcome(row, 'folder', ': an empty folder');
  }
  return files;
}

async function entryFiles(list, entry, file) {
  if (entry?.isDirectory) {
    return folderFiles(list, entry);
  }
  if (entry?.isFile) {
    try {
      return filesWithRows(list, [await new Promise((done, failed) => entry.file(done, failed))]);
    } catch (error) {
      const row = addRow(list, entry.name, 'failed');
      showFailure(row, 'Error: read', `the browser cannot read the file (${error.name}: ${error.message})`);
      return [];
    }
  }
  if (file) {
    return filesWithRows(list, [file]);
  }
  const row = addRow(list, entry?.name ?? 'Something dropped', 'skipped');
  setOutcome(row, 'skipped', ': neither a file nor a folder, skipped');
  return [];
}

input.addEventListener('change', () => {
  const files = [...input.files];
  // Emptied, so that the same file picked again is a change too; the results list says
  // which files were converted.
  input.value = '';
  alert.textContent = '';
  enqueue(filesWithRows(results, files));
});

document.addEventListener('dragover', (event) => {
  event.preventDefault();
  dropZone.classList.add('dragging');
});
document.addEventListener('dragleave', (event) => {
  if (!event.relatedTarget) {
    dropZone.classList.remove('dragging');
  }
});
document.addEventListener('drop', async (event) => {
  event.preventDefault();
  dropZone.classList.remove('dragging');
  if (!converter) {
    return;
  }
  alert.textContent = '';
  // The items can be read only while the drop is handled, so each is taken at once.
  const dropped = [...event.dataTransfer.items]
    .filter((item) => item.kind === 'file')
    .map((item) => ({ entry: item.webkitGetAsEntry?.() ?? null, file: item.getAsFile() }));
  if (!dropped.length) {
    const row = addRow(results, 'The dropped text', 'skipped');
    setOutcome(row, 'skipped', ': not a file, skipped');
    return;
  }
  const files = [];
  for (const { entry, file } of dropped) {
    files.push(...await entryFiles(results, entry, file));
  }
  enqueue(files);
});

// The proposed names, made distinct as a file manager names copies: "meadow.leb",
// "meadow (2).leb", ... Names that differ only in case are the same on some systems.
function distinctNames(names) {
  const taken = new Set();
  return names.map((name) => {
    const dot = name.lastIndexOf('.');
    const [stem, extension] = dot > 0 ? [name.slice(0, dot), name.slice(dot)] : [name, ''];
    let candidate = name;
    for (let copy = 2; taken.has(candidate.toLowerCase()); ++copy) {
      candidate = `${stem} (${copy})${extension}`;
    }
    taken.add(candidate.toLowerCase());
    return candidate;
  });
}

// The converted levels with their rows and distinct names.
function levelsToSave() {
  const rows = convertedRows();
  const levels = rows.map((row) => convertedLevels.get(row));
  const names = distinctNames(levels.map(({ name }) => name));
  return levels.map(({ blob }, index) => ({ name: names[index], blob, row: rows[index] }));
}

// The files of rows, as a list in words: "a.lev", "a.lev and b.lev", "a.lev, b.lev and c.lev".
function fileList(rows) {
  const names = rows.map((row) => ({ name: row.querySelector('.name').textContent }));
  return names.flatMap((name, index) => [index === 0 ? '' : index === names.length - 1 ? ' and ' : ', ', name]);
}

// The zip is made in a worker that reads each level once, with its progress shown and a
// Cancel; a level whose file changed is left out and said in its row and in the status.
downloadAll.addEventListener('click', () => {
  if (zipper) {
    return;
  }
  const levels = levelsToSave();
  const left = new Map(); // row → why its level could not be read
  say(`Making a zip of ${levels.length} levels…`);
  alert.textContent = '';
  zipProgress.value = 0;
  zipping.hidden = false;
  zipper = new Worker('zip_worker.js', { type: 'module' });
  const finish = (...pieces) => {
    zipper.terminate();
    zipper = null;
    if (zipping.contains(document.activeElement)) {
      downloadAll.focus();
    }
    zipping.hidden = true;
    const changed = left.size
      ? [' Left out: ', ...fileList([...left.keys()]), left.size === 1
          ? ', which changed after it was converted; pick it again.'
          : ', which changed after they were converted; pick them again.']
      : [];
    for (const [row, reason] of left) {
      showFileChanged(row, reason);
    }
    say(...pieces, ...changed);
  };
  zipper.onmessage = ({ data }) => {
    if (data.total !== undefined) {
      zipProgress.value = data.total ? data.done / data.total : 0;
    } else if (data.left !== undefined) {
      left.set(levels[data.left].row, data.error);
    } else if (data.failure) {
      finish(`No zip was made: ${data.failure}.`);
    } else if (!data.zip) {
      finish('No zip was made.');
    } else {
      if (zipUrl) {
        URL.revokeObjectURL(zipUrl);
      }
      zipUrl = URL.createObjectURL(data.zip);
      const link = document.createElement('a');
      link.href = zipUrl;
      link.download = 'levels.zip';
      link.click();
      const count = levels.length - left.size;
      finish(`The zip of ${count} ${count === 1 ? 'level' : 'levels'} is downloading as levels.zip.`);
    }
  };
  zipper.onerror = (event) => {
    event.preventDefault();
    finish(`No zip was made: the zip's worker stopped (${event.message}).`);
  };
  zipper.postMessage({ levels: levels.map(({ name, blob }) => ({ name, blob })) });
});

cancelZip.addEventListener('click', () => {
  zipper.terminate();
  zipper = null;
  zipping.hidden = true;
  say('The zip was cancelled.');
  downloadAll.focus();
});

// The browser's own save dialog, proposing the name and the type of the layout now held.
async function saveWithPicker(row) {
  if (!await sourceReadable(row)) {
    return;
  }
  const { blob, name, layout } = convertedLevels.get(row);
  let handle;
  try {
    handle = await window.showSaveFilePicker({ suggestedName: name, types: [layout.type] });
  } catch {
    return; // cancelled
  }
  let writable;
  try {
    writable = await handle.createWritable();
    await writable.write(blob);
    await writable.close();
  } catch (error) {
    await writable?.abort().catch(() => {});
    if (await sourceReadable(row)) {
      alert.textContent = `Error: write (${name}: ${error.message})`;
    }
  }
}

// Writes blob as a new file called name in folder: null, or why it could not. A failure
// leaves no file of that name behind, the name having been free.
async function saveInFolder(folder, name, blob) {
  let handle;
  let writable;
  try {
    handle = await folder.getFileHandle(name, { create: true });
    writable = await handle.createWritable();
    await writable.write(blob);
    await writable.close();
    return null;
  } catch (error) {
    await writable?.abort().catch(() => {});
    if (handle) {
      await folder.removeEntry(name).catch(() => {});
    }
    return `${error.name}: ${error.message}`;
  }
}

function showSaveFailure(row, ...pieces) {
  const note = row.querySelector('.save-error') ?? document.createElement('span');
  note.className = 'save-error';
  note.replaceChildren(words(...pieces));
  row.querySelector('.actions').append(note);
}

// Every converted level into a folder chosen in the browser's dialog, none over a file there.
// A level that cannot be saved is said in its row, and the others are saved.
saveAll.addEventListener('click', async () => {
  let folder;
  try {
    folder = await window.showDirectoryPicker({ mode: 'readwrite' });
  } catch {
    return; // cancelled
  }
  const levels = levelsToSave();
  const present = new Set();
  for await (const name of folder.keys()) {
    present.add(name.toLowerCase());
  }
  const names = distinctNames([...present, ...levels.map(({ name }) => name)]).slice(present.size);
  let saved = 0;
  for (const [index, { blob, row }] of levels.entries()) {
    if (!await sourceReadable(row)) {
      continue;
    }
    const failure = await saveInFolder(folder, names[index], blob);
    if (!failure) {
      saved += 1;
    } else if (await sourceReadable(row)) {
      showSaveFailure(row, 'Not saved in the folder as ', { name: names[index] }, ` (${failure})`);
    }
  }
  say(saved === levels.length ? `${saved} levels saved in the folder ` : `${saved} of ${levels.length} levels saved in the folder `,
    { name: folder.name }, saved === levels.length ? '.' : '; the rows of the others say why.');
});

try {
  converter = await WebAssembly.compile(await (await fetch('tovrik.wasm')).arrayBuffer());
  input.disabled = false;
  say('Choose levels, or drop them.');
  performance.mark('ready');
  startNext();
} catch {
  alert.textContent = 'The converter could not be loaded.';
  status.textContent = '';
}

if ('serviceWorker' in navigator) {
  navigator.serviceWorker.register('sw.js').catch(() => {});
}
