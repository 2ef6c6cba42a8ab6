// The Node.js peer of the tool benchmark: fast-xml-parser and JSON doing what orvane json / xml
// do. Needs fast-xml-parser on NODE_PATH.
//
//   node tool_bench_fxp.js json FILE.xml > FILE.json
//   node tool_bench_fxp.js xml FILE.json > FILE.xml
'use strict';
const fs = require('fs');
const {XMLParser, XMLBuilder} = require('fast-xml-parser');

// Attributes kept, as orvane keeps them.
const options = {ignoreAttributes: false, attributeNamePrefix: '_'};

function write(text) {
  fs.writeSync(1, text);
  fs.writeSync(1, '\n');
}

function toJSON(path) {
  const tree = new XMLParser(options).parse(fs.readFileSync(path, 'utf8'));
  write(JSON.stringify(tree));
}

function toXML(path) {
  const tree = JSON.parse(fs.readFileSync(path, 'utf8'));
  write(new XMLBuilder(options).build(tree));
}

({json: toJSON, xml: toXML})[process.argv[2]](process.argv[3]);
