-- A histogram in 256 bins of 40,000,000 pseudo-random bytes (bits 16 to 23 of
-- a 31-bit linear congruential generator); prints a checksum of the bins.
local hist = {}
for i = 1, 256 do hist[i] = 0 end
local x = 12345
for _ = 1, 40000000 do
  x = (x * 69069 + 1) & 2147483647
  local b = ((x >> 16) & 255) + 1
  hist[b] = hist[b] + 1
end
local sum = 0
for i = 1, 256 do
  sum = (sum * 31 + hist[i]) % 1000000007
end
print(string.format("%d", sum))
