// "Download all": the converted levels as one zip of stored entries, made by fflate. Each
// level is read once, a chunk at a time, for the checksum the zip needs; in the zip's Blob
// every chunk is then the slice of the level it came from, and only fflate's headers are
// bytes of their own, so the zip holds no copy of any level.
import { Zip, ZipPassThrough } from './vendor/fflate.js';

const ChunkSize = 4 << 20;

// { levels: [{ name, blob }] } gives { zip } (a Blob), or { error } when a level cannot be
// read.
onmessage = ({ data }) => {
  const parts = [];
  const slices = new Map();
  let failure = null;
  const zip = new Zip((error, chunk, final) => {
    if (error) {
      failure = error;
      return;
    }
    parts.push(slices.get(chunk) ?? chunk);
    slices.delete(chunk);
    if (final) {
      postMessage({ zip: new Blob(parts, { type: 'application/zip' }) });
    }
  });
  const reader = new FileReaderSync();
  try {
    for (const { name, blob } of data.levels) {
      const entry = new ZipPassThrough(name);
      entry.size = blob.size;
      zip.add(entry);
      if (blob.size === 0) {
        entry.push(new Uint8Array(0), true);
      }
      for (let at = 0; at < blob.size; at += ChunkSize) {
        const slice = blob.slice(at, at + ChunkSize);
        const chunk = new Uint8Array(reader.readAsArrayBuffer(slice));
        slices.set(chunk, slice);
        entry.push(chunk, at + ChunkSize >= blob.size);
      }
    }
    zip.end();
  } catch (error) {
    failure = error;
  }
  if (failure) {
    postMessage({ error: `${failure.name}: ${failure.message}` });
  }
};
