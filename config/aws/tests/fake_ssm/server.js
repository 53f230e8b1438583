// A fake AWS Systems Manager endpoint for the Parameter Store client tests.
//
// It listens on 127.0.0.1 at a port the system picks and prints "PORT <n>" on
// standard output once it accepts connections. Every SSM request must carry a
// Signature Version 4 that AWS's own signer (@smithy/signature-v4) computes
// the same way from the signed headers and the body; anything else is refused
// as the real service refuses it. It also plays the two credential endpoints
// of the default chain: the container endpoint and the EC2 instance metadata
// service (IMDSv2 tokens only).
//
// Known keys come from FAKE_SSM_KEYS, a JSON array of
//   {"id": ..., "secret": ..., "token": ...optional, "role": true|false}
// The key marked "role" is what the two credential endpoints hand out.
// FAKE_SSM_CONTAINER_TOKEN is the Authorization value the container endpoint
// wants. With FAKE_SSM_TLS_CERT and FAKE_SSM_TLS_KEY (PEM files) it speaks
// https instead of http.
//
// Parameters are fixed (see `store`); a few paths play out failures:
//   /repeat/          the second page repeats the token it was asked with
//   /throttle-N/      the first N requests are throttled, then served
//   /unavailable-N/   the first N requests get a 500, then served
//   /drop-N/          the first N connections close without an answer
//   /denied/          AccessDeniedException
//   /empty/           200 with an empty body
//   /garbled/         200 with a body that is not JSON
//   /slow/            answers after two seconds
//   /echo-secret/     an error whose message repeats the caller's secrets
//   /sparse/          null entries and entries without Name or Value
//   /fresh-token/     every page hands out a token never seen before
//   /alternate/       the pages hand out the tokens "x" and "y" in turn
//   /huge/            200 with a 6 MB body
//   /huge-error/      400 with a 6 MB message full of escape sequences
//   /escape-error/    400 whose message holds terminal escape sequences, a
//                     forged line and a 100 KB tail
// The container endpoint also serves /container/crlf (a Token holding a
// line break and a header after it) and /container/huge (a 100 KB answer).
// GET /_log lists the SSM requests seen since the start or the last
// POST /_reset, refused ones included, which also restarts the failure counters.
"use strict";

const fs = require("node:fs");
const http = require("node:http");
const https = require("node:https");
const crypto = require("node:crypto");
const { SignatureV4 } = require("@smithy/signature-v4");
const { Hash } = require("@smithy/hash-node");

const keys = JSON.parse(process.env.FAKE_SSM_KEYS || "[]");
const containerToken = process.env.FAKE_SSM_CONTAINER_TOKEN || "";
const pageSize = 2;

const store = {
  "/app/mode": "pgsql",
  "/app/decimal": "true",
  "/app/show-verb": "true",
  "/app/show-digest": "true",
  "/app/extra-fields": "1",
  "/app/nested/mode": "redis",
  "/a/mode": "redis",
  "/a/show-verb": "true",
  "/b/mode": "mysql",
  "/b/decimal": "true",
  "/b/show-digest": "true",
  "/prec/mode": "redis",
  "/prec/decimal": "true",
  "/prec/show-verb": "true",
  "/prec/show-digest": "true",
  "/prec/show-tags": "true",
  "/throttle-2/mode": "mysql",
  "/unavailable-2/mode": "mysql",
  "/drop-1/mode": "mysql",
  "/root-level": "1",
};

let log = [];
let hits = {};
let imdsTokens = new Set();

function requestId() {
  return crypto.randomUUID();
}

function send(res, status, body, headers = {}) {
  res.writeHead(status, {
    "Content-Type": "application/x-amz-json-1.1",
    "x-amzn-RequestId": requestId(),
    ...headers,
  });
  res.end(body);
}

function sendError(res, status, code, message) {
  send(res, status, JSON.stringify({ __type: code, message }));
}

// The parameters directly under a path, as GetParametersByPath without
// Recursive returns them.
function childrenOf(path) {
  return Object.keys(store)
    .filter((name) => name.startsWith(path) && !name.slice(path.length).includes("/"))
    .sort()
    .map((name) => ({ Name: name, Value: store[name], Type: "String", Version: 1 }));
}

function page(res, path, nextToken) {
  const all = childrenOf(path);
  let offset = 0;
  if (nextToken !== undefined) {
    const m = /^page:(.*):(\d+)$/.exec(Buffer.from(nextToken, "base64").toString());
    if (!m || m[1] !== path) {
      return sendError(res, 400, "InvalidNextToken", "The specified token isn't valid.");
    }
    offset = Number(m[2]);
  }
  const out = { Parameters: all.slice(offset, offset + pageSize) };
  if (offset + pageSize < all.length) {
    out.NextToken = Buffer.from(`page:${path}:${offset + pageSize}`).toString("base64");
  }
  send(res, 200, JSON.stringify(out));
}

// Plays the failure that a special path stands for; false when the path is an
// ordinary one.
function scenario(req, res, input, key) {
  const path = input.Path;
  const count = (hits[path] = (hits[path] || 0) + 1);
  const limited = /^\/(throttle|unavailable|drop)-(\d+)\/$/.exec(path);
  if (limited && count <= Number(limited[2])) {
    if (limited[1] === "throttle") {
      sendError(res, 400, "ThrottlingException", "Rate exceeded");
    } else if (limited[1] === "unavailable") {
      sendError(res, 500, "InternalServerError", "An internal error occurred");
    } else {
      req.socket.destroy();
    }
    return true;
  }
  switch (path) {
    case "/repeat/":
      send(res, 200, JSON.stringify({
        Parameters: [input.NextToken === undefined
          ? { Name: "/repeat/mode", Value: "mysql" }
          : { Name: "/repeat/decimal", Value: "true" }],
        NextToken: "again",
      }));
      return true;
    case "/denied/":
      sendError(res, 400, "AccessDeniedException",
        `User: arn:aws:iam::123456789012:user/fake is not authorized to perform: ` +
        `ssm:GetParametersByPath on resource: ${path}`);
      return true;
    case "/empty/":
      send(res, 200, "");
      return true;
    case "/garbled/":
      send(res, 200, "{\"Parameters\": [");
      return true;
    case "/slow/":
      setTimeout(() => page(res, path, input.NextToken), 2000);
      return true;
    case "/echo-secret/":
      sendError(res, 400, "ValidationException",
        `bad request from ${key.id} with secret ${key.secret} and token ${key.token || ""}`);
      return true;
    case "/fresh-token/":
      send(res, 200, JSON.stringify({
        Parameters: [{ Name: `/fresh-token/p${count}`, Value: "1" }],
        NextToken: crypto.randomBytes(12).toString("hex"),
      }));
      return true;
    case "/alternate/":
      send(res, 200, JSON.stringify({
        Parameters: [{ Name: `/alternate/p${count}`, Value: "1" }],
        NextToken: count % 2 ? "x" : "y",
      }));
      return true;
    case "/huge/":
      send(res, 200, JSON.stringify({
        Parameters: [{ Name: "/huge/mode", Value: "x".repeat(6 << 20) }],
      }));
      return true;
    case "/huge-error/":
      sendError(res, 400, "ValidationException", "\x1b[2J\x1b[31m".repeat(6 << 17));
      return true;
    case "/escape-error/":
      sendError(res, 400, "Validation\x1b[5mException",
        "\x1b[31mred\x1b[0m\r\n2026-01-01 forged log line\u009b" + "y".repeat(100 << 10));
      return true;
    case "/sparse/":
      send(res, 200, JSON.stringify({
        Parameters: [null, { Value: "nameless" }, { Name: "/sparse/mode" },
                     { Name: "/sparse/decimal", Value: "true" }],
      }));
      return true;
  }
  return false;
}

const authPattern =
  /^AWS4-HMAC-SHA256 Credential=([^/]+)\/(\d{8})\/([^/]+)\/([^/]+)\/aws4_request, SignedHeaders=([a-z0-9;-]+), Signature=([0-9a-f]{64})$/;

function parseAmzDate(text) {
  const m = /^(\d{4})(\d{2})(\d{2})T(\d{2})(\d{2})(\d{2})Z$/.exec(text || "");
  if (!m) return null;
  return new Date(Date.UTC(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +m[6]));
}

// Checks the request's signature; returns the key it was made with, or null
// after answering the request with the service's error.
async function verify(req, res, body) {
  const auth = req.headers["authorization"];
  const m = authPattern.exec(auth || "");
  if (!m) {
    sendError(res, 400, "MissingAuthenticationTokenException",
      "Missing Authentication Token");
    return null;
  }
  const [, id, day, region, service, signedList] = m;
  const signed = signedList.split(";");
  const key = keys.find((k) => k.id === id);
  const token = signed.includes("x-amz-security-token")
    ? req.headers["x-amz-security-token"] : undefined;
  if (!key || (key.token || undefined) !== token) {
    sendError(res, 400, "UnrecognizedClientException",
      "The security token included in the request is invalid.");
    return null;
  }
  const date = parseAmzDate(req.headers["x-amz-date"]);
  if (!signed.includes("host") || !signed.includes("x-amz-date") || !date ||
      req.headers["x-amz-date"].slice(0, 8) !== day || service !== "ssm") {
    sendError(res, 400, "IncompleteSignatureException",
      "The request signature does not conform to AWS standards.");
    return null;
  }
  if (Math.abs(Date.now() - date.getTime()) > 15 * 60 * 1000) {
    sendError(res, 400, "InvalidSignatureException",
      `Signature expired: ${req.headers["x-amz-date"]} is now earlier or later ` +
      `than the allowed 15 minutes.`);
    return null;
  }
  // Sign a copy that holds only what the client signed, at its own time.
  const headers = {};
  for (const name of signed) {
    if (req.headers[name] === undefined) {
      sendError(res, 400, "IncompleteSignatureException",
        `Signed header ${name} is missing from the request.`);
      return null;
    }
    headers[name] = req.headers[name];
  }
  const url = new URL(req.url, "http://placeholder");
  const query = {};
  for (const [k, v] of url.searchParams) query[k] = v;
  const signer = new SignatureV4({
    credentials: { accessKeyId: key.id, secretAccessKey: key.secret, sessionToken: token },
    region,
    service,
    sha256: Hash.bind(null, "sha256"),
    applyChecksum: false,
  });
  const expected = await signer.sign(
    { method: req.method, protocol: "http:", hostname: headers.host,
      path: url.pathname, query, headers, body },
    { signingDate: date });
  if (expected.headers.authorization !== auth) {
    sendError(res, 400, "InvalidSignatureException",
      "The request signature we calculated does not match the signature you provided. " +
      "Check your AWS Secret Access Key and signing method. Consult the service " +
      "documentation for details.");
    return null;
  }
  return { ...key, region };
}

async function ssm(req, res, body) {
  // Every request is logged, refused ones too, so tests can count attempts.
  let logged = {};
  try {
    logged = JSON.parse(body);
  } catch {}
  const entry = { path: logged.Path ?? null, nextToken: logged.NextToken ?? null, key: null,
                  region: null, token: req.headers["x-amz-security-token"] ?? null };
  log.push(entry);
  const key = await verify(req, res, body);
  if (!key) return;
  entry.key = key.id;
  entry.region = key.region;
  const target = req.headers["x-amz-target"];
  if (target !== "AmazonSSM.GetParametersByPath") {
    return sendError(res, 400, "UnknownOperationException", `Unknown operation ${target}`);
  }
  if (req.headers["content-type"] !== "application/x-amz-json-1.1") {
    return sendError(res, 400, "SerializationException", "Unexpected content type");
  }
  let input;
  try {
    input = JSON.parse(body);
  } catch {
    return sendError(res, 400, "SerializationException", "Malformed request body");
  }
  const extra = Object.keys(input).filter((k) => !["Path", "WithDecryption", "NextToken"].includes(k));
  if (typeof input.Path !== "string" || !input.Path.startsWith("/") ||
      input.WithDecryption !== true || extra.length > 0 ||
      (input.NextToken !== undefined && typeof input.NextToken !== "string")) {
    return sendError(res, 400, "ValidationException",
      `This fake wants Path, WithDecryption=true and NextToken only: ${body}`);
  }
  if (!scenario(req, res, input, key)) page(res, input.Path, input.NextToken);
}

function roleKey() {
  return keys.find((k) => k.role);
}

function imds(req, res) {
  const plain = { "Content-Type": "text/plain" };
  if (req.method === "PUT" && req.url === "/latest/api/token") {
    const ttl = Number(req.headers["x-aws-ec2-metadata-token-ttl-seconds"]);
    if (!(ttl >= 1 && ttl <= 21600)) return send(res, 400, "", plain);
    const token = crypto.randomBytes(16).toString("hex");
    imdsTokens.add(token);
    return send(res, 200, token, plain);
  }
  if (req.method !== "GET") return send(res, 405, "", plain);
  if (!imdsTokens.has(req.headers["x-aws-ec2-metadata-token"])) {
    return send(res, 401, "", plain);
  }
  const base = "/latest/meta-data/iam/security-credentials/";
  if (req.url === base) return send(res, 200, "fake-role", plain);
  if (req.url === base + "fake-role") {
    const key = roleKey();
    return send(res, 200, JSON.stringify({
      Code: "Success", Type: "AWS-HMAC", AccessKeyId: key.id,
      SecretAccessKey: key.secret, Token: key.token,
      Expiration: new Date(Date.now() + 3600e3).toISOString(),
    }), plain);
  }
  send(res, 404, "", plain);
}

function container(req, res) {
  if (req.headers["authorization"] !== containerToken) {
    return send(res, 403, JSON.stringify({ message: "bad token" }));
  }
  const key = roleKey();
  if (req.url === "/container/crlf") {
    return send(res, 200, JSON.stringify({
      AccessKeyId: key.id, SecretAccessKey: key.secret,
      Token: key.token + "\r\nX-Injected: 1",
    }));
  }
  if (req.url === "/container/huge") {
    return send(res, 200, JSON.stringify({
      AccessKeyId: key.id, SecretAccessKey: key.secret, Token: "t".repeat(100 << 10),
    }));
  }
  send(res, 200, JSON.stringify({
    AccessKeyId: key.id, SecretAccessKey: key.secret, Token: key.token,
    Expiration: new Date(Date.now() + 3600e3).toISOString(),
  }));
}

function handle(req, res) {
  const chunks = [];
  req.on("data", (c) => chunks.push(c));
  req.on("end", () => {
    const body = Buffer.concat(chunks).toString();
    if (req.url === "/_log") return send(res, 200, JSON.stringify(log));
    if (req.url === "/_reset") {
      log = [];
      hits = {};
      return send(res, 200, "{}");
    }
    if (req.url.startsWith("/latest/")) return imds(req, res);
    if (req.url.startsWith("/container/")) return container(req, res);
    if (req.method === "POST" && req.url === "/") {
      return ssm(req, res, body).catch((e) => sendError(res, 500, "InternalServerError", String(e)));
    }
    sendError(res, 404, "UnknownOperationException", `No route for ${req.method} ${req.url}`);
  });
}

const server = process.env.FAKE_SSM_TLS_CERT
  ? https.createServer({ cert: fs.readFileSync(process.env.FAKE_SSM_TLS_CERT),
                         key: fs.readFileSync(process.env.FAKE_SSM_TLS_KEY) }, handle)
  : http.createServer(handle);

server.listen(0, "127.0.0.1", () => {
  process.stdout.write(`PORT ${server.address().port}\n`);
});

// The test that started the server may die without stopping it; end with it.
process.stdin.on("end", () => process.exit(0));
process.stdin.resume();
