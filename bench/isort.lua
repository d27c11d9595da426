-- Insertion sort of 50,000 MINSTD pseudo-random numbers; prints the smallest,
-- the middle and the largest value and a checksum of the sorted order. The
-- array is 1-based as Lua's tables are.
local a = {}
local n = 50000
local x = 1
for i = 1, n do
  x = x * 48271 % 2147483647
  a[i] = x
end
for i = 2, n do
  local v = a[i]
  local j = i - 1
  while j >= 1 do
    if a[j] <= v then break end
    a[j + 1] = a[j]
    j = j - 1
  end
  a[j + 1] = v
end
local sum = 0
for i = 1, n do
  sum = (sum * 31 + a[i]) % 1000000007
end
print(string.format("%d %d %d %d", a[1], a[25001], a[50000], sum))
