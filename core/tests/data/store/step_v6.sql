-- From storage 5 to 6: request receipts.
CREATE TABLE IF NOT EXISTS request_receipts (request_id TEXT PRIMARY KEY NOT NULL, result TEXT NOT NULL, expires_at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS request_receipts_expiry ON request_receipts (expires_at);
