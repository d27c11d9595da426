-- Integer matrix product of two 360 x 360 matrices held row by row in flat
-- arrays; prints a checksum of the product. The arrays are 1-based as Lua's
-- tables are.
local n = 360
local a, b, c = {}, {}, {}
for i = 0, n * n - 1 do
  a[i + 1] = (i * 7 + 3) % 101
  b[i + 1] = (i * 13 + 5) % 103
end
for i = 0, n - 1 do
  for j = 0, n - 1 do
    local s = 0
    for k = 0, n - 1 do
      s = s + a[i * n + k + 1] * b[k * n + j + 1]
    end
    c[i * n + j + 1] = s
  end
end
local sum = 0
for i = 1, n * n do
  sum = (sum * 31 + c[i]) % 1000000007
end
print(string.format("%d", sum))
