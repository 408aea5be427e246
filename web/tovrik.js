// tovrik in the browser: the level's bytes go into the WebAssembly module's memory, the
// module's level code converts them in place and proposes the output name, and the page
// offers the result for download. Nothing leaves the device.

// A level's length is a signed 32-bit count: a file of 2 GiB or more cannot be a level.
const LargestLevelSize = 2 ** 31 - 1;
// The layouts in the module's numbering (0 External, 1 Internal), each with the save
// dialog's file type for it.
const saveType = (description, extension) => ({
  description,
  accept: { 'application/octet-stream': [extension] },
});
const Layouts = [
  { name: 'External', type: saveType('External levs (*.lev)', '.lev') },
  { name: 'Internal', type: saveType('Internal levs (*.leb)', '.leb') },
];

const input = document.getElementById('level');
const dropZone = document.getElementById('drop-zone');
const status = document.getElementById('status');
const alert = document.getElementById('alert');
const result = document.getElementById('result');
const download = document.getElementById('download');
const saveAs = document.getElementById('save-as');

let module = null;
let busy = false;
let offered = null; // the last converted level: { blob, name, layout } with the layout it now holds

async function loadModule() {
  const response = await fetch('tovrik.wasm');
  const imports = {
    env: { emscripten_notify_memory_growth() {} },
    // Reached only when the module aborts; the call that aborted ends with this error.
    wasi_snapshot_preview1: {
      proc_exit(code) {
        throw new Error(`the converter stopped (${code})`);
      },
    },
  };
  const { instance } = await WebAssembly.instantiate(await response.arrayBuffer(), imports);
  instance.exports._initialize();
  return instance.exports;
}

// The module's memory as bytes. Growing the memory replaces its buffer, so take the view anew
// after every allocation.
function heap() {
  return new Uint8Array(module.memory.buffer);
}

function cString(pointer) {
  const bytes = heap();
  return new TextDecoder().decode(bytes.subarray(pointer, bytes.indexOf(0, pointer)));
}

function showError(text, diagnosis = '') {
  status.textContent = '';
  alert.textContent = text;
  if (diagnosis) {
    const line = document.createElement('span');
    line.className = 'diagnosis';
    line.textContent = diagnosis;
    alert.append(line);
  }
}

// Reads the file straight into the module's memory, piece by piece, so the page never holds
// a second copy of a large level. False when the file does not read whole at its size.
async function readInto(file, pointer) {
  const end = pointer + file.size;
  const reader = file.stream().getReader();
  let at = pointer;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) {
      return at === end;
    }
    if (value.length > end - at) {
      return false;
    }
    heap().set(value, at);
    at += value.length;
  }
}

// Converts the level in the module's memory; the result to offer, or nothing after showing
// the error.
async function convertInMemory(file) {
  if (file.size > LargestLevelSize) {
    showError('Error: size', `${file.name}: the file is ${file.size} bytes long; a level is below 2 GiB`);
    return null;
  }
  const name = new TextEncoder().encode(file.name);
  const level = module.malloc(Math.max(file.size, 1)) >>> 0;
  const namePointer = module.malloc(name.length + 1) >>> 0;
  try {
    if (!level || !namePointer) {
      showError('Error: size', `${file.name}: the file does not fit in this browser's memory`);
      return null;
    }
    heap().set(name, namePointer);
    heap()[namePointer + name.length] = 0;
    if (!(await readInto(file, level).catch(() => false))) {
      showError('Error: read');
      return null;
    }
    performance.measure('copy in', 'picked');

    const converting = performance.now();
    const before = module.tovrik_convert(level, file.size, namePointer);
    performance.measure('convert', { start: converting });
    if (before < 0) {
      const diagnosis = cString(module.tovrik_diagnosis());
      showError(cString(module.tovrik_error()), diagnosis && `${file.name}: ${diagnosis}`);
      return null;
    }

    const copying = performance.now();
    const blob = new Blob([heap().subarray(level, level + file.size)], {
      type: 'application/octet-stream',
    });
    performance.measure('copy out', { start: copying });
    const records = module.tovrik_records();
    status.textContent =
      `${file.name}: ${Layouts[before].name} level, ` +
      `${records} ${records === 1 ? 'record' : 'records'} → ${cString(namePointer)}`;
    return { blob, name: cString(namePointer), layout: Layouts[1 - before] };
  } finally {
    module.free(level);
    module.free(namePointer);
  }
}

async function convert(file) {
  busy = true;
  input.disabled = true;
  performance.mark('picked');
  alert.textContent = '';
  result.hidden = true;
  if (offered) {
    URL.revokeObjectURL(download.href);
    offered = null;
  }
  status.textContent = `Converting ${file.name}…`;
  try {
    offered = await convertInMemory(file);
  } catch {
    showError('Error: read');
  } finally {
    busy = false;
    input.disabled = false;
  }
  if (!offered) {
    return;
  }
  download.href = URL.createObjectURL(offered.blob);
  download.download = offered.name;
  download.textContent = `Download ${offered.name}`;
  saveAs.hidden = !('showSaveFilePicker' in window);
  result.hidden = false;
  performance.measure('pick to link', 'picked');
}

// The browser's own save dialog, proposing the name and the type of the layout now held.
async function saveWithPicker() {
  const { blob, name, layout } = offered;
  let handle;
  try {
    handle = await window.showSaveFilePicker({ suggestedName: name, types: [layout.type] });
  } catch {
    return; // cancelled
  }
  try {
    const writable = await handle.createWritable();
    await writable.write(blob);
    await writable.close();
  } catch {
    showError('Error: write');
  }
}

function pick(file) {
  if (file && module && !busy) {
    convert(file);
  }
}

document.addEventListener('dragover', (event) => {
  event.preventDefault();
  dropZone.classList.add('dragging');
});
document.addEventListener('dragleave', (event) => {
  if (!event.relatedTarget) {
    dropZone.classList.remove('dragging');
  }
});
document.addEventListener('drop', (event) => {
  event.preventDefault();
  dropZone.classList.remove('dragging');
  pick(event.dataTransfer.files[0]);
});
input.addEventListener('change', () => pick(input.files[0]));
saveAs.addEventListener('click', saveWithPicker);

try {
  module = await loadModule();
  input.disabled = false;
  status.textContent = 'Choose a level.';
  performance.mark('ready');
} catch {
  showError('The converter could not be loaded.');
}
