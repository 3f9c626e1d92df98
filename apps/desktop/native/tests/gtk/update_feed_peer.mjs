// A signed update feed on 127.0.0.1 for the GTK program's tests: the feed of the end-to-end tests, offering
// one release (a file given here) signed with a key made here.
//   node update_feed_peer.mjs <test PKI directory> <release file> <version>
// Prints "feed <address>", "key <minisign public key line>", then "ready"; on every request a line
// "request <path>". Runs until it is stopped.
import { readFileSync } from 'node:fs';
import { makeSigner, startUpdateFeed } from '../../../../../tests/e2e/update-feed.mjs';

const [pki, releaseFile, version] = process.argv.slice(2);
const signer = makeSigner();
const release = readFileSync(releaseFile);
const feed = await startUpdateFeed(pki, { version, release, signature: signer.sign(release, version) });
console.log(`feed ${feed.url}`);
console.log(`key ${signer.keyLine}`);
console.log('ready');
let told = 0;
setInterval(() => {
  for (; told < feed.requests.length; told += 1) console.log(`request ${feed.requests[told].url}`);
}, 50);
